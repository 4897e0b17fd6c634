# The headers every test reads (GoogleTest, the standard library's common
# ones; Qt's for the GUI tests), compiled once and reused by each test
# executable. The owner is a test executable's twin: compiled with the same
# options, or GCC would pass the compiled headers over (-Winvalid-pch says so)
# and read the headers again. QtTest is left out: it defines macros per test
# folder, and a macro defined otherwise than at compiling makes GCC pass them over.
function(usblab_test_headers name)
  cmake_parse_arguments(H "" "" "HEADERS;LIBS" ${ARGN})
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${name}.cpp CONTENT "int main() { return 0; }\n")
  add_executable(${name} ${CMAKE_BINARY_DIR}/${name}.cpp)
  if(USBLAB_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  # Position-independent as Qt's code must be, whether a test links Qt or not.
  target_compile_options(${name} PRIVATE -Winvalid-pch -fPIC)
  target_link_libraries(${name} PRIVATE ${H_LIBS})
  target_precompile_headers(${name} PRIVATE ${H_HEADERS})
endfunction()

if(USBLAB_TESTS)
  set(common_test_headers <gtest/gtest.h> <algorithm> <chrono> <cstdio> <cstdlib> <cstring> <filesystem>
                          <fstream> <functional> <map> <memory> <sstream> <string> <thread> <vector>)
  usblab_test_headers(usblab_test_headers HEADERS ${common_test_headers} LIBS GTest::gtest GTest::gmock)
  usblab_test_headers(usblab_gui_test_headers
    HEADERS ${common_test_headers} <QApplication> <QLabel> <QLineEdit> <QPushButton> <QScrollBar> <QTimer>
    LIBS GTest::gtest GTest::gmock Qt6::Widgets)
endif()

# usblab_test(<name> SOURCES ... LIBS ... [GUI] [FIRMWARE] [WRAPPER <program>])
# One GoogleTest executable, registered with ctest. GUI tests run Qt offscreen;
# FIRMWARE tests load the kit's images (usblab_uses_firmware); a WRAPPER
# program starts the test executable (umockdev-wrapper, say).
# Not built where USBLAB_TESTS is off (the dev preset: the programs only).
function(usblab_test name)
  if(NOT USBLAB_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GUI;FIRMWARE" "WRAPPER" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(USBLAB_SANITIZE)
    # A test's own code is not where a run spends its time; unoptimised it
    # builds in little more than half the time. The code under test keeps -O1.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_compile_options(${name} PRIVATE -Winvalid-pch -fPIC)
  if(T_WRAPPER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_WRAPPER}")
  endif()
  set(env "")
  set(main usblab_test_main)
  if(T_GUI)
    set(env "QT_QPA_PLATFORM=offscreen")
    set(main usblab_gui_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${main} GTest::gtest GTest::gmock)
  if(T_GUI)
    target_precompile_headers(${name} REUSE_FROM usblab_gui_test_headers)
  else()
    target_precompile_headers(${name} REUSE_FROM usblab_test_headers)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "${env}"
    DISCOVERY_TIMEOUT 60)
  if(T_FIRMWARE)
    usblab_uses_firmware(${name})
    # The images and the tools again at the fastest host's pace: every request
    # 1 ms of board time (the simulated board's fixture reads it).
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      TEST_SUFFIX .At1msRequests
      PROPERTIES ENVIRONMENT "${env}" ENVIRONMENT_MODIFICATION "USBLAB_REQUEST_US=set:1000"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# usblab_bench(<name> SOURCES ... LIBS ... [FIRMWARE]): a Google Benchmark
# program, built only in the bench preset.
function(usblab_bench name)
  if(NOT USBLAB_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "FIRMWARE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES} ${PROJECT_SOURCE_DIR}/platform/testing/bench_main.cpp)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(B_FIRMWARE)
    usblab_uses_firmware(${name})
  endif()
endfunction()

# usblab_tool(<name> SOURCES ... LIBS ... [NOINSTALL]): one of the kit's
# programs, installed in lib/usblab unless NOINSTALL (a benchmark's helper).
function(usblab_tool name)
  cmake_parse_arguments(P "NOINSTALL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(NOT P_NOINSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION lib/usblab)
  endif()
endfunction()

# usblab_uses_firmware(<target>): the target's tests load the kit's firmware
# images from USBLAB_FIRMWARE_DIR, built before them.
function(usblab_uses_firmware target)
  target_compile_definitions(${target} PRIVATE USBLAB_FIRMWARE_DIR="${USBLAB_FIRMWARE_DIR}")
  add_dependencies(${target} firmware)
endfunction()
