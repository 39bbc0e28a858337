#pragma once

#include <string>

// Appends one UTF-8 line to the file named by the environment variable KESTRIN_TEST_LOG, if
// set. Used by the test engine and the stand-in DWM library inside the program under test.
void TestLogLine(const std::string &line);
