// The assistant's configuration as registering writes it, shared by the tests on every system.
#pragma once

namespace tarvo::testing_support {

// The document registering into a missing or empty file writes, for the key "tk_1".
constexpr char kFreshDocument[] =
    "{\n"
    "  \"mcpServers\": {\n"
    "    \"tarvolink\": {\n"
    "      \"args\": [\n"
    "        \"-y\",\n"
    "        \"tarvolink-mcp\"\n"
    "      ],\n"
    "      \"command\": \"npx\",\n"
    "      \"env\": {\n"
    "        \"TARVO_KEY\": \"tk_1\"\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}";

}  // namespace tarvo::testing_support
