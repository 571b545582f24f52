#pragma once
// The painters of the lower screen: parameter strip of the menus, band-table and
// filter editors, notices, status boxes, the TX lamp, the status page and the error
// boxes. Called by LoadButtons with the frame lock held; they keep no state.
#include <string>
#include <vector>

#include "screen/status_texts.h"

struct Works;
struct ErrorView;

void DrawParameters(Works& works);
void ViewStatusTX(Works& works);
void ViewStatusInfo(Works& works);
void DrawError(Works& works);
void DrawTastoErrore(Works& works, int xFrom, int xTo, const ErrorView& e);

// Copy of the band rows of the current bank (under its lock).
std::vector<BandSpan> BandSpans(Works& works);
// The box texts of the working screen for the present state (for tests and drawing).
struct StatusBoxes {
  std::string interfaceName, coax, band, att, ant, atu, remote;
  bool remoteRed = false;
  std::string notice, temperatures, voltage;
};
StatusBoxes ComputeStatusBoxes(Works& works);
