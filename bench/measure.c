/* Times whole programs side by side: kx_measure ROUNDS -- CMD1 ARGS -- CMD2 ARGS ...
 *
 * Each round runs every command once, in turn, with output discarded, and prints one line per
 * run: command index, wall time in milliseconds, peak resident set in KiB, CPU time (user and
 * system) in milliseconds. On a loaded machine the CPU time stays put while the wall time grows. A
 * process's peak resident set includes what its parent had mapped before the exec, so the measuring
 * process has to be this small one rather than the Python script that drives the benchmark. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 4 || strcmp(argv[2], "--") != 0) {
        fprintf(stderr, "usage: %s ROUNDS -- CMD [ARGS] [-- CMD [ARGS]]...\n", argv[0]);
        return 2;
    }
    int rounds = atoi(argv[1]);
    char** commands[64];
    int count = 0;
    for (int i = 2; i < argc && count < 64; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            argv[i] = NULL; /* ends the previous command's argument list */
            if (i + 1 < argc)
                commands[count++] = &argv[i + 1];
        }
    }
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    for (int round = 0; round < rounds; ++round) {
        for (int c = 0; c < count; ++c) {
            struct timespec start, end;
            clock_gettime(CLOCK_MONOTONIC, &start);
            pid_t pid;
            if (posix_spawn(&pid, commands[c][0], &quiet, NULL, commands[c], environ) != 0) {
                perror(commands[c][0]);
                return 1;
            }
            int status;
            struct rusage usage;
            if (wait4(pid, &status, 0, &usage) != pid) {
                perror("wait4");
                return 1;
            }
            clock_gettime(CLOCK_MONOTONIC, &end);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                fprintf(stderr, "%s: exit status %d\n", commands[c][0], status);
                return 1;
            }
            double ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
            double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
            printf("%d %.3f %ld %.3f\n", c, ms, usage.ru_maxrss, cpu);
        }
    }
    posix_spawn_file_actions_destroy(&quiet);
    return 0;
}
