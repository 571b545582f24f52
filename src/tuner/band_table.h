#pragma once
// The band table of a memory bank: per band its edges and what to switch there
// (amplifier, antenna, ATU bypass, attenuator, drive power), kept in one text file
// per bank together with the bank's transceiver interface.
#include <string>

#include "core/interface_type.h"
#include "core/works.h"

std::string BandTablePath(int bank);  // bank 0 (and anything outside 1..19): antenna.txt

// Default names and edges in all rows, bandCount 11; keepSettings 0 also resets the
// settings columns (amplifier and ATU bypassed on every band).
void InitTabAntenna(Works& works, int keepSettings);

struct BandTable {
  BandRow rows[kBandRows];
  int count = 0;
  int interfaceType = iface::ExtIo;
  bool reinit = false;   // a zero edge: default names and edges were put back
  int rejected = 0;      // fields out of range that were reset
};
// Pure parser of the file text into table; every row is set (rows the file does not
// give get fresh-bank settings).
void ParseBandTable(const std::string& text, BandTable& table);
std::string RenderBandTable(const BandRow* rows, int count, int interfaceType);

// The bank's file into table, or the fresh-bank table (default rows, interface 1)
// when there is none; touches nothing in works.
void ReadTabConfigFile(int bank, BandTable& table);
// Reads the bank's file into works; returns the interface type 0..2.
int LoadTabConfig(Works& works, int bank);
bool SaveTabConfig(Works& works, int bank);

// Row index holding the frequency (edges inclusive), -1 when none.
int FindBandRow(Works& works, int64_t freqHz, BandRow* row = nullptr);

// Table editor: one step of the cell at (bandEditRow, antennaTableColumn);
// direction 0 up, 1 down.
void ModifytabAntenna(Works& works, int direction);
