// Helpers shared by the unit tests of the program's parts: the DOS machine started once per
// test program, as the program's start does; expected texts written in UTF-8 and converted
// to Shift-JIS with CR LF, so that they never share the program's own literals; and the bytes
// a piece of the program prints, captured in a death-test child that ends through DosExit.
#pragma once

#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/dos.h"

class DosMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    char name[] = "test";
    char* argv[] = {name, nullptr};
    DosStartup(1, argv);
  }
};

inline const ::testing::Environment* const kDosMachine = ::testing::AddGlobalTestEnvironment(new DosMachine);

// The UTF-8 text as Shift-JIS, each "\n" as CR LF.
inline std::string Sjis(std::string_view utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  std::string in(utf8);
  std::string out(in.size() * 2 + 16, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  const std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  EXPECT_NE(done, static_cast<std::size_t>(-1)) << utf8;
  out.resize(out.size() - outLeft);
  std::string crlf;
  for (const char c : out) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// Runs `body` in a death-test child with standard output going to a file, expects it to end
// with `status` (DosExit flushes the console buffer) and returns what it printed.
inline std::string OutputOf(const std::function<void()>& body, int status = 0) {
  std::FILE* capture = std::tmpfile();
  EXPECT_EXIT(
      {
        dup2(fileno(capture), 1);
        body();
        DosExit(0);
      },
      ::testing::ExitedWithCode(status), "");
  std::string output;
  std::rewind(capture);
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, capture)) > 0) output.append(buffer, count);
  std::fclose(capture);
  return output;
}
