# Repeat builds (CI, several work trees of the same repository) reuse objects through
# ccache. The base directory makes the cache key independent of where the tree lives,
# and hash_dir=false keeps the working directory out of the key for debug info.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(_quorvane_launcher
        "${CMAKE_COMMAND}" -E env
        "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
        CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        "${CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER "${_quorvane_launcher}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${_quorvane_launcher}")
endif()
