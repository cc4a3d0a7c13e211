# One INTERFACE target carries the language standard, warnings, Qt defines and sanitizers.
# Every library, executable and test links it; nothing repeats these flags per target.
add_library(quillar_options INTERFACE)
add_library(Quillar::options ALIAS quillar_options)

target_compile_features(quillar_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)

target_compile_options(quillar_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
target_compile_definitions(quillar_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_FOREACH
    QUILLAR_BUNDLE_ID="${QUILLAR_BUNDLE_ID}"
    QUILLAR_HELPER_ID="${QUILLAR_HELPER_ID}"
    QUILLAR_TEAM_ID="${QUILLAR_TEAM_ID}")

if(QUILLAR_SANITIZE)
    set(_quillar_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_compile_options(quillar_options INTERFACE ${_quillar_san})
    target_link_options(quillar_options INTERFACE ${_quillar_san})
endif()

# Optimised builds are hardened as distributions build their packages: fortified C library calls, the
# strong stack protector, relocations read-only after start-up (full RELRO) and position-independent
# executables, with every static library compiled for them. Sanitizer builds keep their own flags.
if(NOT QUILLAR_SANITIZE)
    set(_quillar_optimised "$<CONFIG:Release,RelWithDebInfo>")
    target_compile_definitions(quillar_options INTERFACE $<${_quillar_optimised}:_FORTIFY_SOURCE=2>)
    target_compile_options(quillar_options INTERFACE $<${_quillar_optimised}:-fstack-protector-strong>)
    target_link_options(quillar_options INTERFACE $<${_quillar_optimised}:LINKER:-z,relro,-z,now>)
    # A target's position independence cannot follow the configuration, so it follows the build type.
    if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
        include(CheckPIESupported)
        check_pie_supported(LANGUAGES C CXX)
        set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    endif()
endif()
