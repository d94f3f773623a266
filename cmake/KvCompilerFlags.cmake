# Warnings and sanitizers for everything the project compiles itself.
add_compile_options(
  -Wall -Wextra
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)

if(KV_SANITIZE)
  set(_kv_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_kv_san})
  add_link_options(${_kv_san})
endif()

if(KV_BUILD_FUZZERS)
  # The fuzzing build instruments everything it compiles, JUCE included, for
  # coverage and the sanitizers: the readers being fuzzed call into it.
  set(_kv_fuzz -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${_kv_fuzz})
  add_link_options(-fsanitize=address,undefined)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()
