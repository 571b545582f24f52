#pragma once
// works.interfaceType: where the transceiver's frequency comes from. The band table's
// first line names it ("!Gen", "!Pax", "!817", "!Net"); the status text sends the number.
namespace iface {
constexpr int Unset = -1;   // no band table loaded yet
constexpr int Generic = 0;  // "Gen": no transceiver link, the amplifier measures the frequency
constexpr int ExtIo = 1;    // "Pax": the maker's transceiver over EXT IO
constexpr int Ft817 = 2;    // "817": the FT-817 CAT reader
constexpr int RigNet = 3;   // "Net": the rig-control daemon over the network
constexpr int Count = 4;
}  // namespace iface
