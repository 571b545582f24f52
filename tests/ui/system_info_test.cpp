/*
 * Covers parsing and running the two service commands: ParseConnectionCheck reads the version
 * check output (a version line, then a status line) against the running software and firmware
 * versions, and ReadLANconnection runs my_tarq through the runner and stores the result in Works.
 * ParseGetpackOutput turns an update script's output into a result number and message, and
 * ReadSystemGetpack and ReadSystemGetpack2 run the two scripts.
 */
#include "ui/system_info.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

// available is 0 for no update, 1 for newer software, and 2 for newer software that needs a
// firmware newer than fw.
struct VersionCase {
  const char* what;
  const char* output;
  const char* sw;
  const char* fw;
  int available;
  const char* text;
};

// A newer version with the text "No Conn" still gives 0, and text stops at a tab: "Connected\ttab"
// keeps only "Connected".
const VersionCase kVersions[] = {
    {"newer minor", "01.005 001.000\nLAN OK\n", "01.004", "001.004", 1, "LAN OK"},
    {"newer major", "02.000 001.000\nLAN OK\n", "01.004", "001.004", 1, "LAN OK"},
    {"same version", "01.004 001.000\nLAN OK\n", "01.004", "001.004", 0, "LAN OK"},
    {"older version", "01.003 001.000\nLAN OK\n", "01.004", "001.004", 0, "LAN OK"},
    {"major 10 counts as 1", "10.005 001.000\nLAN OK\n", "01.004", "001.004", 1, "LAN OK"},
    {"firmware too old (major)", "01.005 002.000\nLAN OK\n", "01.004", "001.004", 2, "LAN OK"},
    {"firmware too old (minor)", "01.005   001.009\nLAN OK\n", "01.004", "001.004", 2, "LAN OK"},
    {"firmware equal is enough", "01.005 001.004\nLAN OK\n", "01.004", "001.004", 1, "LAN OK"},
    {"no connection", "01.009 009.000\nNo Conn\n", "01.004", "001.004", 0, "No Conn"},
    {"connected text starting Co", "01.005 001.000\nConnected\ttab\n", "01.004", "001.004", 1, "Connected"},
    {"nothing printed", "", "01.004", "001.004", 0, "No Conn"},
    {"one short line", "01", "01.004", "001.004", 0, "01"},
    {"first line without firmware field", "01.005\nLAN OK\n", "01.004", "001.004", 1, "LAN OK"},
    {"junk", "\xff\xfe\x01\x02 zz\n\x7f\n", "01.004", "001.004", 0, "\x7f"},
};

}  // namespace

TEST(ConnectionCheck, VersionComparisons) {
  for (const VersionCase& c : kVersions) {
    SCOPED_TRACE(c.what);
    ConnectionCheck r = ParseConnectionCheck(c.output, c.sw, c.fw);
    EXPECT_EQ(r.updateAvailable, c.available);
    EXPECT_EQ(r.text, c.text);
  }
  // "002.013" must be read as required firmware 2.13.
  ConnectionCheck r = ParseConnectionCheck("01.005 002.013\nLAN OK\n", "01.004", "001.004");
  EXPECT_EQ(r.fwRequiredMajor, 2);
  EXPECT_EQ(r.fwRequiredMinor, 13);
  // Lines are cut at 31 characters: a long last line does not overflow the text.
  r = ParseConnectionCheck("01.005 001.000\n" + std::string(5000, 'L') + "\n", "01.004", "001.004");
  EXPECT_EQ(r.text, std::string(31, 'L'));
}

// A missing command must give -1, the "No Conn" text and a logged error without stopping; a 3 MB
// answer is cut to 31 characters and gives no update.
TEST(ConnectionCheck, RunsTheCommandAndSurvivesItsAbsence) {
  TempRoot root;
  TestWorks w;
  strcpy(w->swVersion, "01.004");
  w->fwVersion.set("001.004");
  // Not installed: logged, "No Conn", no update, the program goes on.
  EXPECT_EQ(ReadLANconnection(*w), -1);
  EXPECT_EQ(w->lanText.get(), "No Conn");
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "can't start my_tarq"));

  root.write("/sim/answers/my_tarq", "01.006 002.001\nLAN OK\n");
  EXPECT_EQ(ReadLANconnection(*w), 0);
  EXPECT_EQ(w->lanText.get(), "LAN OK");
  EXPECT_EQ(w->updateAvailable, 2);
  EXPECT_EQ(w->fwRequiredMajor, 2);
  EXPECT_EQ(w->fwRequiredMinor, 1);

  // Megabytes of output: bounded, the program goes on.
  root.runner().SetAnswer("my_tarq", 0, std::string(3 << 20, 'x'));
  EXPECT_EQ(ReadLANconnection(*w), 0);
  EXPECT_EQ(w->lanText.get(), std::string(31, 'x'));
  EXPECT_EQ(w->updateAvailable, 0);
}

// "ALLOK" as a prefix means success, so "ALLOKAY" passes. TARQE marks failure with the number
// after it, or -1 without one, and the message is the line before it. When there is no message, it
// is "0".
TEST(UpdateScript, Verdicts) {
  struct {
    const char* output;
    int result;
    const char* message;
  } cases[] = {
      {"downloading\nALLOK\n", 0, "0"},
      {"downloading\nno space left\nTARQE err 12\nmore\n", 12, "no space left"},
      {"x\nTARQE\n", -1, "x"},  // marker without its number: still a failure
      {"step 1\nstep 2\n", -1, "0"},  // never printed a marker
      {"", -1, "0"},
      {"ALLOKAY\n", 0, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    ScriptVerdict v = ParseGetpackOutput(c.output);
    EXPECT_EQ(v.result, c.result);
    EXPECT_EQ(v.message, c.message);
  }
}

// A script that cannot start gives -1 and its message, not an exit.
TEST(UpdateScript, MissingScriptIsAFailureNotAnExit) {
  TempRoot root;
  TestWorks w;
  EXPECT_EQ(ReadSystemGetpack(*w), -1);
  EXPECT_EQ(w->updateMessage.get(), "can't start /opt/PaxIon/getpack.sh");
  root.write("/sim/answers/getpack2.sh", "fetch\nALLOK\n");
  EXPECT_EQ(ReadSystemGetpack2(*w), 0);
  EXPECT_EQ(w->updateMessage.get(), "0");
}
