// The macOS keychain: generic-password items of the Security framework.
#if defined(__APPLE__)

#include "platform/keychain.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <string>

namespace zp::platform {
namespace {

// Releases a Core Foundation object when it goes.
template <class T>
class CfRef {
 public:
  // Takes over the one reference that the Create and Copy functions hand out and does not retain,
  // so pass it only an object the caller owns.
  explicit CfRef(T ref = nullptr) : ref_(ref) {}
  ~CfRef() {
    if (ref_ != nullptr) CFRelease(ref_);
  }
  // A copy would release the same reference a second time.
  CfRef(const CfRef&) = delete;
  CfRef& operator=(const CfRef&) = delete;
  T get() const { return ref_; }
  // For calls that return an object through a pointer. The old value is overwritten without a
  // release, so use it only on an empty CfRef.
  T* out() { return &ref_; }

 private:
  T ref_;
};

// The length is passed along because a string_view need not end in a zero byte. The caller owns
// the result, which is null when the bytes are not valid UTF-8.
CFStringRef cf_string(std::string_view s) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                 static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

CFDataRef cf_data(std::string_view s) {
  return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()));
}

Error status_error(OSStatus status) {
  // The system may have no text for a status, and a text may not fit the buffer; both cases fall
  // through to the bare number.
  CfRef<CFStringRef> text(SecCopyErrorMessageString(status, nullptr));
  if (text.get() != nullptr) {
    char buf[512];
    if (CFStringGetCString(text.get(), buf, sizeof buf, kCFStringEncodingUTF8)) return Error(buf);
  }
  return Error("keychain error " + std::to_string(status));
}

// The query that names one item: class, service and account.
CFMutableDictionaryRef item_query(std::string_view service, std::string_view account) {
  // Returned with one reference that the caller must release, hence the CfRef around each call.
  // The dictionary's callbacks retain what is put in, so s and a may go at the end of this
  // function.
  CFMutableDictionaryRef q =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CfRef<CFStringRef> s(cf_string(service));
  CfRef<CFStringRef> a(cf_string(account));
  CFDictionarySetValue(q, kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(q, kSecAttrService, s.get());
  CFDictionarySetValue(q, kSecAttrAccount, a.get());
  return q;
}

class MacKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>> read_password(std::string_view service,
                                                   std::string_view account) override {
    CfRef<CFMutableDictionaryRef> q(item_query(service, account));
    CFDictionarySetValue(q.get(), kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue(q.get(), kSecMatchLimit, kSecMatchLimitOne);
    CfRef<CFTypeRef> result;
    const OSStatus status = SecItemCopyMatching(q.get(), result.out());
    // No item is a success without a value; an item with an empty password gives an empty string
    // instead.
    if (status == errSecItemNotFound) return std::optional<std::string>();
    if (status != errSecSuccess) return fail(status_error(status));
    const auto data = static_cast<CFDataRef>(result.get());
    // Copied by length, so zero bytes survive, and copied before result releases the data.
    return std::optional<std::string>(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                                                  static_cast<std::size_t>(CFDataGetLength(data))));
  }

  Result<void> write_password(std::string_view service, std::string_view account,
                              std::string_view password) override {
    CfRef<CFMutableDictionaryRef> q(item_query(service, account));
    CfRef<CFDataRef> secret(cf_data(password));
    CfRef<CFMutableDictionaryRef> change(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                   &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(change.get(), kSecValueData, secret.get());
    // Update comes first because SecItemAdd refuses an item that already exists. Only when nothing
    // matched does the query, with the password added, become the new item's attributes, so later
    // queries find it.
    OSStatus status = SecItemUpdate(q.get(), change.get());
    if (status == errSecItemNotFound) {
      CFDictionarySetValue(q.get(), kSecValueData, secret.get());
      status = SecItemAdd(q.get(), nullptr);
    }
    if (status != errSecSuccess) return fail(status_error(status));
    return {};
  }

  Result<void> delete_password(std::string_view service, std::string_view account) override {
    CfRef<CFMutableDictionaryRef> q(item_query(service, account));
    const OSStatus status = SecItemDelete(q.get());
    if (status != errSecSuccess && status != errSecItemNotFound) return fail(status_error(status));
    return {};
  }
};

}  // namespace

std::unique_ptr<Keychain> system_keychain() { return std::make_unique<MacKeychain>(); }

}  // namespace zp::platform

#endif
