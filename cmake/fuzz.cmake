# The fuzzing build (-DKESTRY_FUZZ=ON, clang 16 or later): every library is built with
# libFuzzer's coverage hooks, AddressSanitizer and UndefinedBehaviorSanitizer, and the
# targets under fuzz/ link libFuzzer's own main. The unit tests built here run under the same
# sanitizers (the hooks cost them little), so one build serves both checks. It lives in a
# build folder of its own; the g++ build is untouched.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "KESTRY_FUZZ needs clang 16 or later: configure with "
                      "-DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16")
endif()
if(KESTRY_SANITIZE)
  message(FATAL_ERROR "KESTRY_FUZZ already builds with the sanitizers; leave KESTRY_SANITIZE off")
endif()

# libstdc++ 12 offers std::expected only when the compiler announces C++20 concepts in full.
# Clang 16 implements what the header waits for (conditionally trivial special members) but
# still announces the older value.
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts;-D__cpp_concepts=202002L>")
# -O1 and line tables only, as libFuzzer's own documentation builds its targets; the optimizer
# level makes little difference to the build time here. Assertions stay on, libstdc++'s bounds
# checks too: an index past a string_view or a vector's size but inside its buffer is a fault
# AddressSanitizer cannot see.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -O1 -gline-tables-only -UNDEBUG -D_GLIBCXX_ASSERTIONS)
add_link_options(-fsanitize=address,undefined)

# Precompiled headers (KESTRY_PCH) leave every compile uncached unless ccache is told that a
# file compiled against one may be cached on the header's contents.
if(KESTRY_PCH AND CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KESTRY_CCACHE}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CCACHE_PROGRAM})
endif()
