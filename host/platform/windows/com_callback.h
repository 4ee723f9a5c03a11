// Small COM objects for the browser view: the reference counting they share, and an object that
// implements one of the view's completion or event handler interfaces with a function (the view
// calls `Invoke`, the object forwards to the function).
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string_view>
#include <utility>

namespace tarvo::platform::windows {

// The identifier of an interface from its registry spelling, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
consteval GUID guid_from(std::string_view text) {
  auto hex = [&text](std::size_t at, std::size_t digits) {
    unsigned long long value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      const char c = text[i];
      value = value * 16 + static_cast<unsigned>(c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0');
    }
    return value;
  };
  GUID guid{};
  guid.Data1 = static_cast<unsigned long>(hex(0, 8));
  guid.Data2 = static_cast<unsigned short>(hex(9, 4));
  guid.Data3 = static_cast<unsigned short>(hex(14, 4));
  guid.Data4[0] = static_cast<unsigned char>(hex(19, 2));
  guid.Data4[1] = static_cast<unsigned char>(hex(21, 2));
  for (std::size_t i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<unsigned char>(hex(24 + 2 * i, 2));
  return guid;
}

// The reference counting and interface lookup of a COM object that implements `Interface` (whose
// identifier is `kId`) and nothing else; it deletes itself with its last reference.
template <typename Interface, const GUID& kId>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (::IsEqualGUID(id, IID_IUnknown) || ::IsEqualGUID(id, kId)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};  // the creator's
};

// `Interface` has one method, Invoke(Args...); `kId` is its identifier.
template <typename Interface, const GUID& kId, typename... Args>
class Callback final : public ComObject<Interface, kId> {
 public:
  explicit Callback(std::function<HRESULT(Args...)> function) : function_(std::move(function)) {}

  // A new object with one reference, which the caller hands on (or releases).
  static Interface* make(std::function<HRESULT(Args...)> function) { return new Callback(std::move(function)); }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  ~Callback() override = default;
  std::function<HRESULT(Args...)> function_;
};

}  // namespace tarvo::platform::windows
