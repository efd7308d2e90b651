# shellcheck shell=bash
# Sourced by the scripts that need root, before they change directory:
#   . "$(dirname "$0")/as-root.sh"; as_root "$0" "$@"
# Carries on when already root, restarts the script through sudo when there is one, and
# otherwise says in one line how to run it (minimal Debian systems have no sudo).
as_root() {
    [ "$(id -u)" -eq 0 ] && return 0
    local script command
    script=$(realpath "$1")
    shift
    if command -v sudo >/dev/null 2>&1; then
        exec sudo -E "$script" "$@"
    fi
    command=$(printf '%q ' "$script" "$@")
    echo "$(basename "$script"): needs root and there is no sudo here; run it as root:" \
        "su root -c '${command% }'" >&2
    exit 1
}
