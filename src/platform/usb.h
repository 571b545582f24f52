#pragma once
// USB host seam for the receiver: the few libusb operations it needs (device list,
// open and claim, vendor control requests, asynchronous bulk transfers completed
// inside a non-blocking event pass). On the board it is libusb; with --root it is
// a client of the simulator's receiver at DIR/sim/usbrx.sock, which answers the
// same requests with the same bytes. Tests may install a host of their own.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

// Result codes, with the numbers libusb gives them.
namespace usberr {
constexpr int Success = 0, Io = -1, InvalidParam = -2, Access = -3, NoDevice = -4, NotFound = -5, Busy = -6,
              Timeout = -7, Overflow = -8, Pipe = -9, NoMem = -11, NotSupported = -12, Other = -99;
}

enum class UsbStatus { Completed = 0, Error = 1, TimedOut = 2, Cancelled = 3, Stall = 4, NoDevice = 5, Overflow = 6 };

struct UsbTransfer;
using UsbCallback = void (*)(UsbTransfer*);

// One bulk transfer record, filled by FillBulkTransfer and completed by the host.
struct UsbTransfer {
  uint8_t endpoint = 0;
  uint8_t* buffer = nullptr;
  int length = 0;
  int actualLength = 0;
  UsbStatus status = UsbStatus::Completed;
  UsbCallback callback = nullptr;
  void* userData = nullptr;
  unsigned timeoutMs = 0;
  void* host = nullptr;  // the host's own record of this transfer
};

inline void FillBulkTransfer(UsbTransfer* t, uint8_t endpoint, uint8_t* buffer, int length, UsbCallback cb,
                             void* userData, unsigned timeoutMs) {
  t->endpoint = endpoint;
  t->buffer = buffer;
  t->length = length;
  t->callback = cb;
  t->userData = userData;
  t->timeoutMs = timeoutMs;
}

struct UsbDeviceEntry {
  int descriptorError = 0;  // non-zero: the descriptor could not be read
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint8_t bus = 0, address = 0;
};

class UsbHost {
 public:
  virtual ~UsbHost() = default;
  virtual int Init() = 0;
  virtual void SetDebug(int level) = 0;
  // The devices present; a negative result is an error code.
  virtual int ListDevices(std::vector<UsbDeviceEntry>& out) = 0;
  // Opens entry `index` of the last list (one open device at a time).
  virtual int Open(int index) = 0;
  virtual int KernelDriverActive(int iface) = 0;  // 1 active, 0 not, < 0 error
  virtual int DetachKernelDriver(int iface) = 0;
  virtual int ClaimInterface(int iface) = 0;
  virtual int ReleaseInterface(int iface) = 0;
  // Returns the bytes transferred or a negative error code. timeoutMs 0 = none.
  virtual int ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                              uint16_t length, unsigned timeoutMs) = 0;
  virtual UsbTransfer* AllocTransfer() = 0;
  virtual void FreeTransfer(UsbTransfer* t) = 0;
  virtual int SubmitTransfer(UsbTransfer* t) = 0;
  virtual int CancelTransfer(UsbTransfer* t) = 0;
  // Completes what has finished, calling the transfers' callbacks on this thread;
  // never blocks. Returns 0 or an error code.
  virtual int HandleEventsNonBlocking() = 0;
  virtual void Close() = 0;
  virtual void Exit() = 0;
};

// A new host for one receiver run: libusb on the board, the simulator's with
// --root, or the one a test installed.
std::shared_ptr<UsbHost> MakeUsbHost();
using UsbHostFactory = std::shared_ptr<UsbHost> (*)();
void SetUsbHostFactory(UsbHostFactory factory);  // nullptr restores the default

// Vendor and product ids of every device on the board's bus, read through libusb
// (not through the host above). False when the bus cannot be read.
bool ListBoardUsbIds(std::vector<std::pair<uint16_t, uint16_t>>& ids);

// The simulator's receiver socket under the root.
inline constexpr const char* kUsbSimSocket = "/sim/usbrx.sock";

}  // namespace platform
