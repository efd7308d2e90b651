# Portable release build (KX_PORTABLE): one pair of binaries for every glibc-based distribution
# from glibc 2.31 on. Boost, pugixml, libstdc++ and libgcc are linked in; only libc, libm,
# libcurl.so.4 and the loader stay dynamic. Build it inside a Debian 11 root
# (tools/build-release.sh), so that no symbol of a newer glibc is referenced.
#
# Included twice: before the libraries are found (mode "prepare") and after (mode "retarget").
if(KX_PORTABLE_STEP STREQUAL "prepare")
    set(Boost_USE_STATIC_LIBS ON)
    add_compile_definitions(_FORTIFY_SOURCE=2)
    # Sections per function, so that the linker drops what the static libraries bring unused.
    add_compile_options(-ffunction-sections -fdata-sections)
    add_link_options(-static-libstdc++ -static-libgcc -Wl,--as-needed -Wl,-z,relro,-z,now
                     -Wl,--gc-sections)
    return()
endif()

# pugixml's package points pugixml::pugixml at its shared or its static library depending on how
# the distribution built it; the portable binary always takes the static one.
set_target_properties(pugixml::pugixml PROPERTIES INTERFACE_LINK_LIBRARIES pugixml::static)

# Distributions disagree on libcurl's symbol versions: Debian's library tags every symbol
# CURL_OPENSSL_4, others tag them differently or not at all. A binary linked against the real
# library requires the builder's tag, so the loader warns or refuses on other distributions.
# Linking against an untagged library with the same soname and the same functions leaves the
# references untagged, and the loader binds them to whatever libcurl.so.4 the host has.
get_target_property(kx_curl_library CURL::libcurl IMPORTED_LOCATION)
if(NOT kx_curl_library)
    set(kx_curl_library "${CURL_LIBRARY}")
endif()
execute_process(COMMAND "${CMAKE_NM}" -D --defined-only "${kx_curl_library}"
                OUTPUT_VARIABLE kx_curl_symbols RESULT_VARIABLE kx_nm_status)
if(NOT kx_nm_status EQUAL 0)
    message(FATAL_ERROR "kxinventory: cannot list the functions of ${kx_curl_library}")
endif()
string(REGEX MATCHALL "[ \t][TW] curl_[A-Za-z0-9_]+" kx_curl_symbols "${kx_curl_symbols}")
set(kx_stub_source "/* Generated: the functions of ${kx_curl_library}, without versions. */\n")
foreach(kx_symbol IN LISTS kx_curl_symbols)
    string(REGEX REPLACE "^[ \t][TW] " "" kx_symbol "${kx_symbol}")
    string(APPEND kx_stub_source "void ${kx_symbol}(void) {}\n")
endforeach()
set(kx_stub_dir "${PROJECT_BINARY_DIR}/curl-link-stub")
file(MAKE_DIRECTORY "${kx_stub_dir}")
file(WRITE "${kx_stub_dir}/stub.c" "${kx_stub_source}")
execute_process(COMMAND "${CMAKE_C_COMPILER}" -shared -fPIC -fno-builtin -Wl,-soname,libcurl.so.4
                        -o "${kx_stub_dir}/libcurl.so" "${kx_stub_dir}/stub.c"
                RESULT_VARIABLE kx_cc_status)
if(NOT kx_cc_status EQUAL 0)
    message(FATAL_ERROR "kxinventory: cannot build ${kx_stub_dir}/libcurl.so")
endif()
foreach(kx_config "" _RELEASE _DEBUG _RELWITHDEBINFO _MINSIZEREL)
    set_target_properties(CURL::libcurl PROPERTIES
                          IMPORTED_LOCATION${kx_config} "${kx_stub_dir}/libcurl.so")
endforeach()
