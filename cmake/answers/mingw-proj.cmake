# key: mingw proj 9.1.1-1, x86_64-w64-mingw32-gcc-posix 12-posix
# The results of CMake's checks for proj built for mingw with x86_64-w64-mingw32-gcc-posix 12-posix,
# recorded by scripts/record-answers.sh from a build that ran them.
set(CMAKE_HAVE_LIBC_PTHREAD "1" CACHE INTERNAL "")
set(HAVE_LOCALECONV "1" CACHE INTERNAL "")
set(HAVE_PTHREAD_MUTEX_RECURSIVE_DEFN "1" CACHE INTERNAL "")
set(HAVE_STRERROR "1" CACHE INTERNAL "")
