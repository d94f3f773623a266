# Debian packages the project links (installed by scripts/setup.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(JUCE CONFIG REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(EXPAT REQUIRED)
find_package(ZLIB REQUIRED)
find_package(X11 REQUIRED)
pkg_check_modules(JSONC REQUIRED IMPORTED_TARGET json-c)
pkg_check_modules(PCRECPP REQUIRED IMPORTED_TARGET libpcrecpp)
pkg_check_modules(KV_AUDIO_CODECS REQUIRED IMPORTED_TARGET flac vorbisfile vorbisenc vorbis ogg)

find_path(XMLRPCPP_INCLUDE_DIR XmlRpc.h PATH_SUFFIXES xmlrpcpp REQUIRED)
find_library(XMLRPCPP_LIBRARY xmlrpcpp REQUIRED)
add_library(kv::xmlrpcpp INTERFACE IMPORTED)
target_include_directories(kv::xmlrpcpp INTERFACE ${XMLRPCPP_INCLUDE_DIR})
target_link_libraries(kv::xmlrpcpp INTERFACE ${XMLRPCPP_LIBRARY})

if(KV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# One compiled copy of the JUCE modules, shared by every target that links
# kv::juce. Consumers include the module headers directly, for example
# <juce_core/juce_core.h>.
add_library(kv_juce STATIC)
set(_kv_juce_modules juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_audio_basics juce::juce_audio_formats)
# What is fuzzed needs no graphics: leaving those modules out of the fuzzing
# build keeps its instrumented compile short.
if(NOT KV_BUILD_FUZZERS)
  list(APPEND _kv_juce_modules juce::juce_cryptography juce::juce_graphics juce::juce_gui_basics
       juce::juce_gui_extra)
endif()
target_link_libraries(kv_juce
  PRIVATE
    ${_kv_juce_modules}
  PUBLIC
    juce::juce_recommended_config_flags
    # The graphics module reads images through the system's libpng and
    # libjpeg; JUCE's own app helpers add them, so this shared copy must too.
    juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    # Debian's audio formats module decodes FLAC and Ogg Vorbis with the
    # system's codec libraries. They belong to this copy so that they follow
    # it on every link line: with --as-needed a library named before the
    # archive that uses it is dropped.
    PkgConfig::KV_AUDIO_CODECS)
target_compile_definitions(kv_juce
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_XSHM=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_CHECK_MEMORY_LEAKS=0
    JUCE_USE_MP3AUDIOFORMAT=1
  INTERFACE
    $<TARGET_PROPERTY:kv_juce,COMPILE_DEFINITIONS>)
target_include_directories(kv_juce SYSTEM INTERFACE
  $<TARGET_PROPERTY:kv_juce,INCLUDE_DIRECTORIES>)
# JUCE opens the X11 client library at run time and closes it at shutdown;
# what the library keeps for the life of the process (its locale database)
# then lies in unmapped memory and looks leaked to the leak checker. Linked
# here, the library stays mapped until the process ends. (Where the linker
# drops unused libraries, outside the sanitized build, this changes nothing.)
target_link_libraries(kv_juce PUBLIC X11::X11)
# JUCE's own sources are not ours to warn about.
target_compile_options(kv_juce PRIVATE -w)
add_library(kv::juce ALIAS kv_juce)
