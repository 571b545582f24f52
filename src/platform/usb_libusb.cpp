// The USB host on the board: libusb with a context of its own.
#include <libusb.h>

#include <cstring>
#include <utility>

#include "platform/usb.h"
#include "platform/usb_hosts.h"

namespace platform {

namespace {

UsbStatus FromLibusb(libusb_transfer_status s) {
  switch (s) {
    case LIBUSB_TRANSFER_COMPLETED: return UsbStatus::Completed;
    case LIBUSB_TRANSFER_TIMED_OUT: return UsbStatus::TimedOut;
    case LIBUSB_TRANSFER_CANCELLED: return UsbStatus::Cancelled;
    case LIBUSB_TRANSFER_STALL: return UsbStatus::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE: return UsbStatus::NoDevice;
    case LIBUSB_TRANSFER_OVERFLOW: return UsbStatus::Overflow;
    default: return UsbStatus::Error;
  }
}

class LibusbHost : public UsbHost {
 public:
  ~LibusbHost() override {
    Close();
    Exit();
  }
  int Init() override { return libusb_init(&ctx_); }
  void SetDebug(int level) override {
    if (ctx_) libusb_set_option(ctx_, LIBUSB_OPTION_LOG_LEVEL, level);
  }
  int ListDevices(std::vector<UsbDeviceEntry>& out) override {
    out.clear();
    FreeList();
    ssize_t n = libusb_get_device_list(ctx_, &list_);
    if (n < 0) {
      list_ = nullptr;
      return static_cast<int>(n);
    }
    count_ = static_cast<int>(n);
    for (int i = 0; i < count_; ++i) {
      libusb_device_descriptor d{};
      UsbDeviceEntry e;
      e.descriptorError = libusb_get_device_descriptor(list_[i], &d);
      e.vendor = d.idVendor;
      e.product = d.idProduct;
      e.bus = libusb_get_bus_number(list_[i]);
      e.address = libusb_get_device_address(list_[i]);
      out.push_back(e);
    }
    return count_;
  }
  int Open(int index) override {
    if (!list_ || index < 0 || index >= count_) return usberr::NotFound;
    int r = libusb_open(list_[index], &handle_);
    FreeList();  // an open handle keeps its device
    return r;
  }
  int KernelDriverActive(int iface) override {
    return handle_ ? libusb_kernel_driver_active(handle_, iface) : usberr::NoDevice;
  }
  int DetachKernelDriver(int iface) override {
    return handle_ ? libusb_detach_kernel_driver(handle_, iface) : usberr::NoDevice;
  }
  int ClaimInterface(int iface) override {
    return handle_ ? libusb_claim_interface(handle_, iface) : usberr::NoDevice;
  }
  int ReleaseInterface(int iface) override {
    return handle_ ? libusb_release_interface(handle_, iface) : usberr::NoDevice;
  }
  int ControlTransfer(uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                      unsigned timeoutMs) override {
    if (!handle_) return usberr::NoDevice;
    return libusb_control_transfer(handle_, type, req, value, index, data, length, timeoutMs);
  }
  UsbTransfer* AllocTransfer() override {
    libusb_transfer* lt = libusb_alloc_transfer(0);
    if (!lt) return nullptr;
    auto* t = new UsbTransfer;
    t->host = lt;
    return t;
  }
  void FreeTransfer(UsbTransfer* t) override {
    if (!t) return;
    libusb_free_transfer(static_cast<libusb_transfer*>(t->host));
    delete t;
  }
  int SubmitTransfer(UsbTransfer* t) override {
    if (!handle_) return usberr::NoDevice;
    auto* lt = static_cast<libusb_transfer*>(t->host);
    libusb_fill_bulk_transfer(lt, handle_, t->endpoint, t->buffer, t->length, &LibusbHost::Done, t, t->timeoutMs);
    return libusb_submit_transfer(lt);
  }
  int CancelTransfer(UsbTransfer* t) override { return libusb_cancel_transfer(static_cast<libusb_transfer*>(t->host)); }
  int HandleEventsNonBlocking() override {
    timeval tv{0, 0};
    return libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
  }
  void Close() override {
    FreeList();
    if (handle_) libusb_close(handle_);
    handle_ = nullptr;
  }
  void Exit() override {
    if (ctx_) libusb_exit(ctx_);
    ctx_ = nullptr;
  }

 private:
  static void LIBUSB_CALL Done(libusb_transfer* lt) {
    auto* t = static_cast<UsbTransfer*>(lt->user_data);
    t->status = FromLibusb(lt->status);
    t->actualLength = lt->actual_length;
    if (t->callback) t->callback(t);
  }
  void FreeList() {
    if (list_) libusb_free_device_list(list_, 1);
    list_ = nullptr;
    count_ = 0;
  }

  libusb_context* ctx_ = nullptr;
  libusb_device** list_ = nullptr;
  int count_ = 0;
  libusb_device_handle* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<UsbHost> MakeLibusbHost() { return std::make_unique<LibusbHost>(); }

bool ListBoardUsbIds(std::vector<std::pair<uint16_t, uint16_t>>& ids) {
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) return false;
  libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_INFO);
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(ctx, &list);
  bool ok = n >= 0;
  for (ssize_t i = 0; ok && i < n; ++i) {
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(list[i], &d) != 0) ok = false;
    else ids.emplace_back(d.idVendor, d.idProduct);
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return ok;
}

}  // namespace platform
