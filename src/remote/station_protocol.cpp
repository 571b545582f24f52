/*
 * Turns one request line of the amplifier-control line protocol into a reply built from a Reading
 * the caller supplies. Answer drops line ends and checks for a long-form prefix. It splits the
 * rest into words with Words and matches the first word against kCommands. It then fills either a
 * value or a return code. The short form sends just the value or an RPRT line; the long form
 * echoes the command name and arguments, then the value, then the RPRT line, each ended by the
 * separator. Nothing here reads shared state.
 */
#include "remote/station_protocol.h"

#include <cstdio>
#include <vector>

namespace station {

namespace {

enum class Cmd { GetFreq, SetFreq, GetLevel, SetLevel, GetInfo, GetPower, SetPower, Reset, DumpState, DumpCaps, Quit };

struct CmdDef {
  char shortName;         // 0 when the command has only a long name
  const char* longName;
  Cmd cmd;
};

// Entries without a short letter can be reached only through the long name with a backslash, such
// as "\dump_state". Lookup stops at the first match, so the two "quit" rows behave alike.
constexpr CmdDef kCommands[] = {
    {'f', "get_freq", Cmd::GetFreq},        {'F', "set_freq", Cmd::SetFreq},
    {'l', "get_level", Cmd::GetLevel},      {'L', "set_level", Cmd::SetLevel},
    {'_', "get_info", Cmd::GetInfo},        {0, "get_powerstat", Cmd::GetPower},
    {0, "set_powerstat", Cmd::SetPower},    {'R', "reset", Cmd::Reset},
    {0, "dump_state", Cmd::DumpState},      {0, "dump_caps", Cmd::DumpCaps},
    {'q', "quit", Cmd::Quit},               {'Q', "quit", Cmd::Quit},
};

// Power states of the protocol.
constexpr int kPowerStandby = 2, kPowerOperate = 4;

// Splits on runs of spaces and tabs and never yields an empty word, so "  f\t" gives one word "f"
// and a blank line gives none. The views point into s, which must outlive the result.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// "%f" always prints six decimals, so 1.5 becomes "1.500000".
std::string Number(double v) {
  char b[64];
  snprintf(b, sizeof b, "%f", v);
  return b;
}

// Value of one level, false when this amplifier has no such level.
bool LevelValue(std::string_view name, const Reading& r, std::string& out) {
  // Names must match exactly, case included; FAULT reports "No Fault" when the list is empty.
  if (name == "SWR") out = Number(r.swr);
  else if (name == "PWRFORWARD") out = Number(r.forwardW);
  else if (name == "PWRREFLECTED") out = Number(r.reflectedW);
  else if (name == "PWRINPUT") out = Number(r.inputW);
  else if (name == "PWRPEAK") out = Number(r.peakW);
  else if (name == "FAULT") out = r.faults.empty() ? "No Fault" : r.faults;
  else return false;
  return true;
}

// kNotAvailable, for example, gives "RPRT -11\n".
std::string Rprt(int code) { return "RPRT " + std::to_string(code) + "\n"; }

}  // namespace

Reply Answer(std::string_view line, const Reading& r) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  Reply reply;
  if (line.empty()) return reply;

  // Long form: '+' separates with line ends, ';' '|' ',' with themselves.
  char sep = 0;
  // Only the first character selects the long form: "+f" sets sep to a line feed, while ";f" keeps
  // ';' as the separator.
  if (line[0] == '+' || line[0] == ';' || line[0] == '|' || line[0] == ',') {
    sep = line[0] == '+' ? '\n' : line[0];
    line.remove_prefix(1);
  }
  std::vector<std::string_view> words = Words(line);
  if (words.empty()) return reply;

  const CmdDef* def = nullptr;
  std::string_view name = words[0];
  for (const CmdDef& c : kCommands) {
    // A word starting with a backslash is compared only with long names ("\get_freq"). Any other
    // word matches only when it is a single character equal to a nonzero short letter, so "ff"
    // matches nothing.
    bool match = name.size() > 1 && name[0] == '\\' ? name.substr(1) == c.longName
                                                    : name.size() == 1 && c.shortName && name[0] == c.shortName;
    if (match) {
      def = &c;
      break;
    }
  }
  if (!def) {
    reply.text = Rprt(kInvalid);
    return reply;
  }

  std::string args;
  // Each argument is rejoined with one leading space, so "l   SWR" yields " SWR" for the long-form
  // echo.
  for (size_t i = 1; i < words.size(); ++i) (args += ' ') += words[i];
  std::string value;  // a get's value, with its label in the long form
  int code = kOk;
  switch (def->cmd) {
    // Quit returns before any text is set, so even the long form sends nothing back.
    case Cmd::Quit:
      reply.close = true;
      return reply;
    case Cmd::DumpState:
      reply.text = "0\n";  // protocol version
      return reply;
    case Cmd::DumpCaps:
      // Dump replies skip the short and long formatting below and end in RPRT 0 whatever the
      // prefix.
      reply.text = std::string("Caps dump for model:\t2\nModel name:\t\t") + (r.info.empty() ? "paxion" : r.info) +
                   "\nGet level: " + kLevels + " \nCan set Conf:\t\tN\nCan get Conf:\t\tN\nCan Reset:\t\tN\n"
                   "Can get Info:\t\tY\n" + Rprt(kOk);
      return reply;
    case Cmd::SetFreq:
    case Cmd::SetLevel:
    case Cmd::SetPower:
    case Cmd::Reset:
      code = kNotAvailable;  // this port never changes the amplifier
      break;
    case Cmd::GetFreq:
      value = (sep ? "Frequency(Hz): " : "") + std::to_string(r.frequencyHz);
      break;
    case Cmd::GetInfo:
      value = (sep ? "Info: " : "") + (r.info.empty() ? std::string("paxion") : r.info);
      break;
    case Cmd::GetPower:
      value = (sep ? "Power Status: " : "") + std::to_string(r.standby ? kPowerStandby : kPowerOperate);
      break;
    case Cmd::GetLevel:
      // "l" without a name is invalid; "l ?" lists kLevels followed by a space.
      if (words.size() < 2) {
        code = kInvalid;
      } else if (words[1] == "?") {
        value = std::string(kLevels) + " ";
      } else if (!LevelValue(words[1], r, value)) {
        code = kInvalid;
      }
      break;
  }

  if (!sep) {
    // Short form: a failing command, or one with an empty value, gives only the RPRT line. "f" at
    // 14200000 Hz gives "14200000\n" with no RPRT.
    reply.text = code != kOk || value.empty() ? Rprt(code) : value + "\n";
    return reply;
  }
  // Long form: "+l SWR" with swr 1.2 gives "get_level: SWR\n1.200000\nRPRT 0\n". With ';' the same
  // pieces are joined by ';', and only the final RPRT ends in a line feed; a failing command omits
  // the value.
  reply.text = std::string(def->longName) + ":" + args + sep;
  if (code == kOk) reply.text += value + sep;
  reply.text += Rprt(code);
  return reply;
}

}  // namespace station
