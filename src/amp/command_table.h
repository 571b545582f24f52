#pragma once
// The command vocabulary: the payload of each command link state, built from works
// right before it is sent (with the small side effects each send has).
#include <string>

#include "amp/link_state.h"

struct Works;

struct BuiltCommand {
  char letters[2] = {'-', '-'};  // identity recorded by LastCmdSent
  std::string payload;           // "ST;", "FA00014070000;" ...
  std::string trace;             // line printed after the send, may be empty
  int nextState = linkstate::WaitReply;  // linkstate::Idle after "MR1;"
};

// False for states that send nothing (WaitReply, Decode, Idle and unknown numbers).
bool BuildCommand(Works& works, int state, BuiltCommand& out);

// "AT00;" "AT01;" "AT10;" "AT11;" for steps 0..3; false for any other step.
bool SetAttenuatorCMD(Works& works, int step, int state, BuiltCommand& out);

// on = 1 queues "MP1;" and the attenuator at step 3; otherwise "MP0;".
void AttivaDisattivaProtezione(Works& works, int on);
