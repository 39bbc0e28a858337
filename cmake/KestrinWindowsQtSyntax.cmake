# The Windows sources that need Qt for Windows, which the mingw cross build has not: each is
# checked for syntax and types (-fsyntax-only) against the build machine's Qt headers and
# mingw's Windows headers, with our warnings as errors. Nothing is compiled to code or linked:
# building and running them waits for a Windows machine (see README, "The Windows program").
find_path(KESTRIN_SYNTAX_QT_INCLUDE QtCore/qglobal.h
  PATHS /usr/include/x86_64-linux-gnu/qt6 /usr/include/qt6
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KESTRIN_SYNTAX_QT_INCLUDE)
  message(STATUS "Qt headers not found: the Qt-based Windows sources are not syntax-checked")
  return()
endif()

set(kestrin_windows_qt_sources
  ${PROJECT_SOURCE_DIR}/host/engine/qt/Engine.cpp
  ${PROJECT_SOURCE_DIR}/host/engine/qt/EngineApi.cpp
  ${PROJECT_SOURCE_DIR}/host/engine/qt/NativeView_win32.cpp
  ${PROJECT_SOURCE_DIR}/host/engine/qt/ViewController.cpp
  ${PROJECT_SOURCE_DIR}/app/core/platform/RemovableDrives_win32.cpp)
file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/engine/*.h ${PROJECT_SOURCE_DIR}/host/engine/qt/*.h
  ${PROJECT_SOURCE_DIR}/app/main.h ${PROJECT_SOURCE_DIR}/app/core/platform/RemovableDrives.h)
set(qt ${KESTRIN_SYNTAX_QT_INCLUDE})
set(stamps)
foreach(source IN LISTS kestrin_windows_qt_sources)
  file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source})
  string(MAKE_C_IDENTIFIER ${name} stamp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/qt-syntax/${stamp}.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only
      "-D$<JOIN:$<TARGET_PROPERTY:kestrin_win32,INTERFACE_COMPILE_DEFINITIONS>,;-D>"
      "-D$<JOIN:$<TARGET_PROPERTY:kestrin_strict,INTERFACE_COMPILE_DEFINITIONS>,;-D>"
      "$<TARGET_PROPERTY:kestrin_strict,INTERFACE_COMPILE_OPTIONS>"
      -DKESTRIN_ENGINE_BUILDING
      -isystem ${qt} -isystem ${qt}/QtCore -isystem ${qt}/QtGui -isystem ${qt}/QtWidgets
      -I${PROJECT_SOURCE_DIR}/app -I${PROJECT_SOURCE_DIR}/host/engine -I${PROJECT_SOURCE_DIR}/host/engine/qt
      ${source}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${source} ${headers}
    COMMENT "Checking the syntax of ${name} (Qt for Windows is not at hand)"
    COMMAND_EXPAND_LISTS VERBATIM)
  list(APPEND stamps ${stamp})
endforeach()
add_custom_target(windows_qt_syntax ALL DEPENDS ${stamps})
