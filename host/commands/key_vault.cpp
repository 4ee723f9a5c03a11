#include "commands/key_vault.h"

#include "build_config.h"

#include <sodium.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::commands {
namespace {

using platform::CredentialRecord;
using platform::CredentialStore;
using platform::StoreError;

constexpr char kNoEntry[] = "No matching entry found in secure storage";
constexpr char kNoAccess[] = "Couldn't access platform secure storage: ";
constexpr char kFailure[] = "Platform secure storage failure: ";
constexpr char kBadEncoding[] = "Password cannot be UTF-8 encoded";
constexpr char kTooLong[] = "Attribute 'password' is longer than platform limit of 2560 chars";
constexpr char kNotUtf8[] = "Attribute 'password' is not valid UTF-8";

constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kInvalidFlags = 1004;
constexpr std::uint32_t kBadUserName = 2202;

// Overwrites a buffer that held the key before it is released.
struct Wiped {
  std::vector<std::uint8_t>& bytes;
  ~Wiped() {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
    bytes.clear();
  }
};

std::string too_long(std::string_view attribute, std::size_t limit) {
  return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
         std::to_string(limit) + " chars";
}

std::expected<void, std::string> check_limits(const KeyEntry& entry) {
  if (entry.user_name.size() > kMaxUserNameBytes) return std::unexpected(too_long("username", kMaxUserNameBytes));
  if (entry.target_name.empty()) return std::unexpected("Attribute 'target' cannot be empty");
  if (entry.target_name.size() > kMaxTargetNameBytes) return std::unexpected(too_long("target", kMaxTargetNameBytes));
  if (entry.target_alias.size() > kMaxTargetAliasBytes)
    return std::unexpected(too_long("target_alias", kMaxTargetAliasBytes));
  if (entry.comment.size() > kMaxCommentBytes) return std::unexpected(too_long("comment", kMaxCommentBytes));
  return {};
}

std::string code_text(const StoreError& error) {
  if (!error.detail.empty()) return error.detail;
  switch (error.code) {
    case kInvalidParameter: return "Windows ERROR_INVALID_PARAMETER";
    case kInvalidFlags: return "Windows ERROR_INVALID_FLAGS";
    case platform::kStoreNoLogonSession: return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case kBadUserName: return "Windows ERROR_BAD_USERNAME";
    default: return "Windows error code " + std::to_string(error.code);
  }
}

std::string store_error_text(const StoreError& error) {
  switch (error.code) {
    case platform::kStoreNotFound: return kNoEntry;
    case platform::kStoreNoLogonSession: return kNoAccess + code_text(error);
    default: return kFailure + code_text(error);
  }
}

void put_unit(std::vector<std::uint8_t>& out, std::uint32_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

// Encodes UTF-8 text as UTF-16 little-endian bytes into `out`, which is sized up front so that no
// copy of the key is left behind in a released buffer. False when `text` is not valid UTF-8.
bool utf8_to_utf16le(std::string_view text, std::vector<std::uint8_t>& out) {
  out.reserve(2 * text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t length = 0;
    if (lead < 0x80) {
      cp = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1Fu;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0Fu;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07u;
      length = 4;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0x10000) {
      put_unit(out, cp);
    } else {
      cp -= 0x10000;
      put_unit(out, 0xD800 + (cp >> 10));
      put_unit(out, 0xDC00 + (cp & 0x3FF));
    }
    i += length;
  }
  return true;
}

// Decodes UTF-16 little-endian bytes strictly: an odd size or an unpaired surrogate is refused.
std::expected<std::string, std::string> utf16le_to_utf8(const std::vector<std::uint8_t>& blob) {
  if (blob.size() % 2 != 0) return std::unexpected(kBadEncoding);
  std::string text;
  text.reserve(blob.size() / 2 * 3);  // no UTF-16 code unit takes more than 3 UTF-8 bytes
  auto unit_at = [&](std::size_t i) {
    return static_cast<std::uint32_t>(blob[i] | (blob[i + 1] << 8));
  };
  for (std::size_t i = 0; i < blob.size(); i += 2) {
    std::uint32_t cp = unit_at(i);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(kBadEncoding);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 2 >= blob.size()) return std::unexpected(kBadEncoding);
      const std::uint32_t low = unit_at(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(kBadEncoding);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (cp < 0x80) {
      text.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      text.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return text;
}

std::expected<KeyEntry, std::string> vault_entry() { return key_entry(kKeyServiceName, kKeyAccountName); }

}  // namespace

std::expected<KeyEntry, std::string> key_entry(std::string_view service, std::string_view account) {
  KeyEntry entry;
  entry.target_name = std::string(account) + "." + std::string(service);
  entry.user_name = std::string(account);
  entry.comment = std::string("TarvoLink key vault v") + build::kVersion + " for service '" +
                  std::string(service) + "', user '" + std::string(account) + "'";
  if (auto checked = check_limits(entry); !checked) return std::unexpected(std::move(checked.error()));
  return entry;
}

std::expected<std::string, std::string> get_key(CredentialStore& store) {
  auto entry = vault_entry();
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (auto checked = check_limits(*entry); !checked) return std::unexpected(std::move(checked.error()));

  auto blob = store.read(entry->target_name);
  if (!blob) {
    if (blob.error().code == platform::kStoreNotFound) return std::string();
    return std::unexpected(store_error_text(blob.error()));
  }
  Wiped wiped{*blob};
  return utf16le_to_utf8(*blob);
}

std::expected<void, std::string> set_key(CredentialStore& store, std::string_view key) {
  auto entry = vault_entry();
  if (!entry) return std::unexpected(std::move(entry.error()));

  CredentialRecord record;
  Wiped wiped{record.blob};
  if (!utf8_to_utf16le(key, record.blob)) return std::unexpected(kNotUtf8);
  if (record.blob.size() / 2 > kMaxKeyUnits) return std::unexpected(kTooLong);

  record.flags = 0;
  record.type = 1;  // generic
  record.persist = 3;  // enterprise
  record.target_name = entry->target_name;
  record.comment = entry->comment;
  record.target_alias = entry->target_alias;
  record.user_name = entry->user_name;
  if (auto checked = check_limits(*entry); !checked) return std::unexpected(std::move(checked.error()));
  if (auto written = store.write(record); !written) return std::unexpected(store_error_text(written.error()));
  return {};
}

std::expected<void, std::string> delete_key(CredentialStore& store) {
  auto entry = vault_entry();
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (auto checked = check_limits(*entry); !checked) return std::unexpected(std::move(checked.error()));

  auto removed = store.remove(entry->target_name);
  if (!removed && removed.error().code != platform::kStoreNotFound)
    return std::unexpected(store_error_text(removed.error()));
  return {};
}

}  // namespace tarvo::commands
