# key: wasm proj 9.1.1-1, emcc 3.1.6
# The results of CMake's checks for proj built for wasm with emcc 3.1.6,
# recorded by scripts/record-answers.sh from a build that ran them.
set(CMAKE_HAVE_LIBC_PTHREAD "1" CACHE INTERNAL "")
set(HAVE_LIBDL "1" CACHE INTERNAL "")
set(HAVE_LIBM "1" CACHE INTERNAL "")
set(HAVE_LOCALECONV "1" CACHE INTERNAL "")
set(HAVE_PTHREAD_MUTEX_RECURSIVE_DEFN "1" CACHE INTERNAL "")
set(HAVE_STRERROR "1" CACHE INTERNAL "")
