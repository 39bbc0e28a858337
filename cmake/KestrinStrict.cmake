# One place for the compile settings every target of ours uses.
add_library(kestrin_strict INTERFACE)
target_compile_definitions(kestrin_strict INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_USE_QSTRINGBUILDER
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH)
if(MSVC)
  target_compile_options(kestrin_strict INTERFACE /W4 /permissive- /utf-8 /Zc:__cplusplus)
  if(KESTRIN_WERROR)
    target_compile_options(kestrin_strict INTERFACE /WX)
  endif()
else()
  target_compile_options(kestrin_strict INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(KESTRIN_WERROR)
    target_compile_options(kestrin_strict INTERFACE -Werror)
  endif()
endif()
