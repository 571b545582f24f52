#pragma once
// The EXT IO link to the maker's transceiver: the Serial thread, its port reads and
// writes, the packet loop and the commands it sends after each packet.
#include <cstddef>
#include <cstdint>

struct Works;

// Where the packet loop takes its bytes: the port, or memory (fuzzing, tests).
struct ExtIoReader {
  virtual ~ExtIoReader() = default;
  // One byte: 1 read, 0 nothing waiting, -1 read error, -2 no more bytes ever (a
  // memory source). Never waits long.
  virtual int PollByte(unsigned char* b) = 0;
  // How long an empty PollByte waited, in milliseconds of link silence.
  virtual int EmptyPollMs() const { return 1; }
  // Exactly count bytes: count, or -1 when the link ends (run flag, port gone).
  virtual int ReadExact(unsigned char* buf, int count) = 0;
};

// Reads exactly count bytes from works.serFD, 1 ms between empty polls; every 1500
// empty polls the silence rule (error 8 at most once per hold period). Returns count,
// or -1 as soon as the running flag or the link's switch drops.
int readSerialPort(Works& works, unsigned char* buffer, int count);
// Writes all bytes, retrying partial writes; gives up after a second with a log line.
// Returns the bytes written, -1 on failure.
long writeSerialPort(int fd, const void* bytes, size_t count, Works& works);
// Writes to the EXT IO port in force, looked up under the port's write lock, so a
// port opened again cannot be closed (and its number reused) between the look-up
// and the write. Returns 0 or an error number.
int WriteExtIoPort(Works& works, const void* bytes, size_t count);

// Reads the sub-type byte and the four length digits. 0 with both filled and the
// length parsed; -1 when the link ended or the length field is no length (the caller
// drops the packet like noise).
int decodeCmdParameters(Works& works, unsigned char* lengthDigits, unsigned char* subType, int* length,
                        ExtIoReader& in);

// Scratch of one packet.
struct ExtIoPacket {
  unsigned char payload[2000];
  unsigned char rotated[1024];
};

// After a header byte 0..14: sub-type, length, payload, storing and forwarding.
// Returns false when the link ended.
bool HandleExtIoPacket(Works& works, int type, ExtIoReader& in, ExtIoPacket& scratch);
// The commands requested by the handshake, test and drive-power bits, in their order.
void SendPendingCommands(Works& works, int fd);
// Silence on the link: error 8 (interface 1 only), the hold and the trace line n.
void ExtIoSilence(Works& works, int n);

// One look for a header byte and, when it is a packet type, the whole packet. empty
// adds up the milliseconds of polls without a byte. False when the link ended.
bool ExtIoHeaderStep(Works& works, ExtIoReader& in, ExtIoPacket& scratch, int& empty);

// The thread body.
void Serial(Works& works);
