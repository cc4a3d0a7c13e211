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
