// The demo update server's control routes (tests/windows/with-update-server starts the server and
// names it in TARVO_UPDATE_SERVER), called straight on WinHTTP with the certificate checks off:
// the control routes answer under either certificate.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace tarvo::testing_support {

inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A control call: POST with a JSON body, or GET without one. The answer's JSON, or a discarded
// value when there is none.
inline nlohmann::json control(const std::string& route, const nlohmann::json& body = nullptr) {
  const std::string server = env("TARVO_UPDATE_SERVER");
  const auto port = static_cast<INTERNET_PORT>(std::stoi(server.substr(server.rfind(':') + 1)));
  const std::wstring path(route.begin(), route.end());
  HINTERNET session = ::WinHttpOpen(L"control", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  HINTERNET connection = ::WinHttpConnect(session, L"127.0.0.1", port, 0);
  HINTERNET request = ::WinHttpOpenRequest(connection, body.is_null() ? L"GET" : L"POST", path.c_str(), nullptr,
                                           nullptr, nullptr, WINHTTP_FLAG_SECURE);
  DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  ::WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  std::string text = body.is_null() ? "" : body.dump();
  std::string reply;
  if (::WinHttpSendRequest(request, L"Content-Type: application/json\r\n", static_cast<DWORD>(-1L), text.data(),
                           static_cast<DWORD>(text.size()), static_cast<DWORD>(text.size()), 0) &&
      ::WinHttpReceiveResponse(request, nullptr)) {
    char buffer[8192];
    for (DWORD got = 0; ::WinHttpReadData(request, buffer, sizeof buffer, &got) && got > 0;) reply.append(buffer, got);
  }
  ::WinHttpCloseHandle(request);
  ::WinHttpCloseHandle(connection);
  ::WinHttpCloseHandle(session);
  return nlohmann::json::parse(reply, nullptr, false);
}

}  // namespace tarvo::testing_support
