/*
 * Streams samples from a USB receiver into the spectrum sent to the remote client. PAXRead opens
 * the first device with the expected vendor id, traces its versions and serial, reads three
 * calibration offsets, starts the FIFO and keeps kTransfers bulk transfers circulating. cb_in
 * turns each finished block into scaled floats, and every divide-th block into a spectrum through
 * fftCalc. All of them share one ReceiverState, and ExitPaxread is their common way out. The two
 * lsusb helpers count matching output lines.
 */
#include "radio/usb_receiver.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "amp/errors.h"
#include "core/error_codes.h"
#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/runner.h"
#include "platform/usb.h"
#include "radio/radio_hooks.h"

using namespace platform;

namespace usbrx {


namespace {
// The one state behind State(); PAXRead, cb_in, fftCalc and ExitPaxread all reach it, and PAXRead
// resets its counters and flags at each start.
ReceiverState g_state;
}

ReceiverState& State() { return g_state; }

double ScaleFactor(float globalOffset, float lpOffset, bool lowPassOn) {
  const double l = lowPassOn ? lpOffset : 0.0;
  return std::pow(10.0, (21.4 - globalOffset + l) / 20.0) / 2.0 / 1024.0 / 1024.0 / 1024.0;
}

namespace {

const char* ModelName(uint16_t product) {
  switch (product) {
    case kProductPax: return "KLV PAX ";
    case kProductM2: return "KLV M2 ";
    case kProductM1: return "KLV M1 ";
    default: return nullptr;
  }
}

// One vendor request into a cleared buffer; the bytes transferred or an error code.
int VendorRead(UsbHost& h, uint8_t req, uint16_t value, uint16_t index, uint8_t* buf, uint16_t len) {
  memset(buf, 0, len);
  return h.ControlTransfer(kRequestType, req, value, index, buf, len, 0);
}

// Takes the 4 EEPROM bytes at addr as a float in host byte order. Only a short or failed read
// returns false; an out-of-range value becomes 0 and still counts as read, so the stream starts
// uncalibrated rather than not at all.
bool ReadOffset(UsbHost& h, uint16_t addr, const char* okFmt, const char* failFmt, float& out) {
  uint8_t b[4];
  int r = VendorRead(h, kReqEeprom, addr, kEepromIndex, b, 4);
  if (r != 4) {
    Trace(failFmt, r);
    return false;
  }
  float f;
  memcpy(&f, b, 4);
  if (!std::isfinite(f) || std::fabs(f) > 1000.0f) {
    // A blank or broken calibration would turn every sample into noise or NaN.
    LogError("receiver calibration offset 0x%04X unusable, 0 dB taken", addr);
    f = 0.0f;
  }
  out = f;
  Trace(okFmt, static_cast<double>(f));
  return true;
}

}  // namespace
}  // namespace usbrx

using namespace usbrx;

// Raises RemoteUsb, clears the EnableFFT switch that PAXRead's loop tests, and marks the remote as
// failed. Once CancelInFlight has cleared streaming, it closes the device and zeroes opened, so
// finish then skips ReleaseInterface.
void ExitPaxread(Works& works) {
  AddErrore(works, errcode::RemoteUsb);
  works.setup->set(setuppos::EnableFFT, '0');
  works.remoteFailed = 1;
  ReceiverState& st = State();
  // With transfers in flight the thread closes the device itself once they are
  // cancelled: closing under them would leave libusb writing into freed records.
  if (st.opened && st.host && !st.streaming) {
    st.host->Close();
    st.opened = 0;
  }
}

// The transform is sized by half the float count, and Enable1600 is passed through to it. An
// allocation failure shuts the receiver down, and a non-positive bin count sends nothing.
void fftCalc(const float* buffer, int floats, Works& works) {
  ReceiverState& st = State();
  if (const char* err = fft::Allocate(st.fft, floats / 2)) {
    LogError("%s", err);
    Trace("%s\n", err);
    ExitPaxread(works);
    return;
  }
  int n = fft::Spectrum(st.fft, buffer, floats, works.setup->on(setuppos::Enable1600));
  if (n <= 0) return;
  ++st.blocksTransformed;
  if (works.wsActive.load() && radioHooks.sendSpectrum) radioHooks.sendSpectrum(works, st.fft.outDec.get(), n);
}

// inFlight is cleared first, so CancelInFlight sees the transfer as done even when it is not
// resubmitted. A completed block resets errCounter and every other status adds one; at kMaxErrors
// the transfer stays idle and PAXRead's loop ends.
void cb_in(UsbTransfer* t) {
  auto* ctx = static_cast<TransferCtx*>(t->userData);
  ctx->inFlight = false;
  Works& works = *ctx->works;
  ReceiverState& st = State();
  switch (t->status) {
    case UsbStatus::Completed: {
      st.errCounter = 0;
      if (works.setup->at(setuppos::SpectrumSwitch) == '0') break;
      const bool lp = radioHooks.LowPassOn && radioHooks.LowPassOn(works) > 0;
      st.scale = ScaleFactor(st.globalOffset, st.lpOffset, lp);
      const float scale = static_cast<float>(st.scale);
      // The bytes delivered, capped at the buffer: 4096 received bytes at sampleSize 4 give 1024
      // floats.
      int n = std::min(t->actualLength, t->length) / ctx->sampleSize;
      if (n < 0) n = 0;
      if (n > ctx->floats) n = ctx->floats;
      const uint8_t* p = t->buffer;
      for (int i = 0; i < n; ++i, p += 4) {
        // The sample is little-endian and signed: bytes 00 00 00 80 give -2147483648, and FF FF FF
        // 7F give 2147483647.
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
        ctx->samples[i] = static_cast<float>(v) * scale;
      }
      // A short block leaves no samples of the previous one behind.
      for (int i = n; i < ctx->floats; ++i) ctx->samples[i] = 0.0f;
      // The countdown starts at 1, so the first block is transformed; after that it reloads from
      // divide, so 4 gives every fourth block.
      if (--st.fftCountdown <= 0) {
        int d = ctx->divide ? ctx->divide->load() : 1;
        st.fftCountdown = d < 1 ? 1 : d;  // a divider of 0 would stop the spectrum for good
        if (works.wsActive.load()) fftCalc(ctx->samples, ctx->floats, works);
      }
      break;
    }
    case UsbStatus::Error:
      Trace("CB result: Error %d\n", ctx->number);
      ++st.errCounter;
      break;
    case UsbStatus::TimedOut:
      Trace("CB result: Timedout %d\n", ctx->number);
      ++st.errCounter;
      break;
    case UsbStatus::Cancelled:
      Trace("CB result: Cancelled %d\n", ctx->number);
      ++st.errCounter;
      break;
    case UsbStatus::Stall:
      Trace("CB result: Stalled %d\n", ctx->number);
      ++st.errCounter;
      break;
    case UsbStatus::NoDevice:
      Trace("CB result: Nodevice %d\n", ctx->number);
      ++st.errCounter;
      break;
    case UsbStatus::Overflow:
      Trace("CB result: Overflowed %d\n", ctx->number);
      ++st.errCounter;
      break;
  }
  if (st.errCounter >= kMaxErrors) {
    Trace("libusb_err_counter (%d), %s:%d\n", st.errCounter, __FILE__, __LINE__);
    return;
  }
  // CancelInFlight sets this flag, so each transfer of a stopped stream ends here instead of going
  // out again.
  if (ctx->stop && ctx->stop->load()) return;
  int r = st.host ? st.host->SubmitTransfer(t) : usberr::NoDevice;
  if (r >= 0) ctx->inFlight = true;
  if (r < 0) {
    Trace("libusb_submit_transfer failed (%d)  %s:%d\n", r, __FILE__, __LINE__);
    ExitPaxread(works);
  }
}

namespace {

// Sanitised serial text: the device's bytes up to the first NUL, printable only.
std::string SerialText(const uint8_t* b, int n) {
  // Bytes 'A' 'B' 01 'C' 00 give "AB?C".
  std::string s;
  for (int i = 0; i < n && b[i]; ++i) s += std::isprint(b[i]) ? static_cast<char>(b[i]) : '?';
  return s;
}

// Holds everything the transfers point into. It lives on PAXRead's stack, so CancelInFlight has to
// see every callback done before PAXRead returns.
struct Stream {
  platform::UsbTransfer* transfers[kTransfers] = {};
  TransferCtx ctx[kTransfers];
  std::unique_ptr<uint8_t[]> raw[kTransfers];
  std::unique_ptr<float[]> floats[kTransfers];
  std::atomic<bool> stop{false};
};

// Stops the transfers still in flight, in order, and waits for their callbacks
// (the stop flag keeps them from being resubmitted).
void CancelInFlight(UsbHost& h, Stream& s, ReceiverState& st) {
  s.stop = true;
  for (auto* t : s.transfers)
    if (t) h.CancelTransfer(t);
  // The callbacks of cancelled transfers come within the time-out of the transfer.
  const int64_t end = NowMs() + kTransferTimeoutMs + 500;
  while (NowMs() < end) {
    h.HandleEventsNonBlocking();
    bool busy = false;
    for (const TransferCtx& c : s.ctx) busy |= c.inFlight;
    if (!busy) break;
    SleepMs(1);
  }
  st.streaming = false;
}

}  // namespace

// Sets up the device, streams until EnableFFT goes off or the errors reach the limit, then tears
// down. Every early return calls stop() and then finish().
void PAXRead(Works& works) {
  ReceiverState& st = State();
  Trace("Operations init tarq-comms version 1.0\n");
  std::shared_ptr<UsbHost> host = MakeUsbHost();
  st.host = host.get();
  st.errCounter = 0;
  st.opened = 0;
  st.streaming = false;
  Stream s;

  auto stop = [&] { ExitPaxread(works); };
  // Frees the transfers, releases and closes the device only if ExitPaxread has not already closed
  // it, and shuts the host down.
  auto finish = [&] {
    for (auto*& t : s.transfers) {
      if (t) host->FreeTransfer(t);
      t = nullptr;
    }
    if (st.opened) {
      host->ReleaseInterface(0);
      host->Close();
      st.opened = 0;
    }
    host->Exit();
    st.host = nullptr;
  };

  int r = host->Init();
  if (r < 0) {
    Trace("Init Error %d\n", r);
    stop();
    return finish();
  }
  host->SetDebug(3);
  std::vector<UsbDeviceEntry> devices;
  if (host->ListDevices(devices) < 0) {
    Trace("Get Device Error\n");
    stop();
    return finish();
  }
  bool found = false;
  for (size_t i = 0; i < devices.size(); ++i) {
    const UsbDeviceEntry& d = devices[i];
    if (d.descriptorError) {
      Trace("Get Device Descriptor %d %d\n", static_cast<int>(i), d.descriptorError);
      continue;
    }
    Trace("%d vid %04x pid %04x %d\n", static_cast<int>(i), d.vendor, d.product, d.address);
    // Only the first device with this vendor id is tried; if it cannot be opened or claimed, the
    // thread ends rather than moving on to the next one.
    if (d.vendor != kVendorId) continue;
    if (host->Open(static_cast<int>(i)) < 0) {
      Trace("Cannot open KLV Device\n");
    stop();
      return finish();
    }
    st.opened = 1;
    Trace("KLV Device Opened\n");
    if (host->KernelDriverActive(0) == 1) {
      Trace("Kernel Driver Active\n");
      if (host->DetachKernelDriver(0) == 0) Trace("Kernel Driver Detached\n");
    }
    if (host->ClaimInterface(0) < 0) {
      Trace("Cannot claim Interface\n");
    stop();
      return finish();
    }
    Trace("Interface claimed\n");
    uint8_t buf[33];
    r = VendorRead(*host, kReqDriverVersion, 0, 0, buf, 2);
    if (r <= 0)
      Trace("USB Driver Version read failed\n");
    else
      Trace("USB Driver Version: %d.%d\n", buf[0], buf[1]);
    r = VendorRead(*host, kReqEeprom, kAddrHwVersion, kEepromIndex, buf, 2);
    if (r == 2)
      Trace("HW Version: %d.%d\n", buf[0], buf[1]);
    else
      Trace("HW Version read failed\n");
    r = VendorRead(*host, kReqEeprom, kAddrSerial, kEepromIndex, buf, 32);
    if (r == 32)
      Trace("Serial: %-s\n", SerialText(buf, 32).c_str());
    else
      Trace("Serial read failed (%d)\n", r);
    // M2 and M1 are refused only after their versions and serial have been traced; any other
    // product of the vendor goes on.
    if (d.product == kProductM2 || d.product == kProductM1) {
      LogError("%snot supported", ModelName(d.product));
      Trace("%snot supported\n", ModelName(d.product));
      stop();
      return finish();
    }
    Trace("Device caught\n");
    devices.clear();
    Trace("libusb devices list freed\n");
    found = true;
    break;
  }
  if (!found) {
    Trace("Cannot find KLV Device\n");
    stop();
    return finish();
  }

  // The first offset that fails to read ends the thread, and the offsets after it are not read.
  if (!ReadOffset(*host, kAddrGlobalOffset, "Global Offset: %f\n", "Global Offset failed (%d)\n", st.globalOffset) ||
      !ReadOffset(*host, kAddrLpOffset, "LP Offset: %f\n", "LP Offset failed (%d)\n", st.lpOffset) ||
      !ReadOffset(*host, kAddrAttOffset, "ATT Offset: %f\n", "ATT Offset failed (%d)\n", st.attOffset)) {
    stop();
    return finish();
  }

  uint8_t b[1];
  r = VendorRead(*host, kReqFifo, 0, kFifoStop, b, 1);
  if (r == 1)
    Trace("Stop FIFO\n");
  else
    Trace("Stop FIFO failed (%d)\n", r);
  r = VendorRead(*host, kReqFifo, 0, kFifoInit, b, 1);
  if (r == 1)
    Trace("Init FIFO\n");
  else
    Trace("Init FIFO failed (%d)\n", r);
  r = VendorRead(*host, kReqFifo, 1, kFifoStop, b, 1);
  // VendorRead cleared the answer byte, so a failed read shows 00; either way streaming goes
  // ahead.
  if (r != 1 || b[0] != kSynAnswer) Trace("Enable SYN failed (%d %02X)\n", r, b[0]);
  Trace("SYN Enabled\n");

  for (int i = 0; i < kTransfers; ++i) {
    s.transfers[i] = host->AllocTransfer();
    s.raw[i].reset(new (std::nothrow) uint8_t[kTransferBytes]);
    s.floats[i].reset(new (std::nothrow) float[kFloats]());
    if (!s.transfers[i] || !s.raw[i] || !s.floats[i]) {
      Trace("libusb_alloc_transfer failed\n");
    stop();
      return finish();
    }
  }
  Trace("libusb_alloc_transfer succedeed\n");
  for (int i = 0; i < kTransfers; ++i) {
    TransferCtx& c = s.ctx[i];
    c.number = i;
    c.transfer = s.transfers[i];
    c.samples = s.floats[i].get();
    c.sampleSize = 4;
    c.divide = &works.divide;
    c.works = &works;
    c.floats = kFloats;
    c.stop = &s.stop;
    FillBulkTransfer(s.transfers[i], kEndpoint, s.raw[i].get(), kTransferBytes, cb_in, &c, kTransferTimeoutMs);
  }
  st.fftCountdown = 1;
  // Set before any submit, so an ExitPaxread from a callback leaves the device open while
  // transfers are live.
  st.streaming = true;
  for (int i = 0; i < kTransfers; ++i) {
    r = host->SubmitTransfer(s.transfers[i]);
    if (r < 0) {
      if (i == kTransfers - 1)
        Trace("libusb_submit_transfer failed (%d) %s:%d\n", r, __FILE__, __LINE__);
      else
        Trace("libusb_submit_transfer failed (%d)\n", r);
      CancelInFlight(*host, s, st);
      stop();
      return finish();
    }
    s.ctx[i].inFlight = true;
  }
  Trace("libusb_submit_transfer succedeed\n");
  Trace("SYN transfer starting\n");

  while (ThreadShouldRun(works, setuppos::EnableFFT) && st.errCounter < kMaxErrors) {
    r = host->HandleEventsNonBlocking();
    if (r != 0) Trace("%d\n", r);
    SleepMs(1);
  }
  Trace("libusb_handle events completed (%d)\n", r);
  Trace("%s Operations end\n", __FILE__);
  CancelInFlight(*host, s, st);
  ExitPaxread(works);
  finish();
}

void RegisterUsbReceiver() { RegisterThreadBody(ThreadId::FFT, PAXRead); }

// Counts the lines of lsusb output that contain 0d8c and traces each one. A last line without a
// newline still counts, empty output gives 0, and a failed pipe also gives 0.
int Get_AudioPAX(Works&) {
  std::string out;
  int st = CaptureCommand("lsusb | grep 0d8c", out, 16 * 1024);
  if (st == -1) {
    Trace("Error opening pipe.\n");
    return 0;
  }
  int lines = 0;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? out.size() : end + 1;
    Trace("----------------- %s\n", line.c_str());
    ++lines;
  }
  return lines;
}

int VerifyAudioPAX(Works&) {
  std::string out;
  int st = CaptureCommand("lsusb|grep 0d8c:01af |wc -l", out, 64);
  if (st == -1) {
    Trace("Error opening pipe.\n");
    return 0;
  }
  // "%d" of what wc printed; anything else counts as no device.
  const char* p = out.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  long n = strtol(p, &end, 10);
  if (end == p || n < 0 || n > 1000) return 0;
  return static_cast<int>(n);
}
