// The example settings file is what admins copy to config.ini. Read through the agent's own
// reader it must hold every key (a misspelt or misplaced key silently falls back to its default)
// and give the values its comments describe.
#include "agent/Settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kExample = std::string(KX_SOURCE_DIR) + "/packaging/config.ini.example";

TEST(ConfigExample, HoldsEveryKeyInTheConfigSection) {
    const std::string absent = "\x01"
                               "absent";
    for (const char *key :
         {"Server", "Port", "SSL", "Username", "Password", "CAFile", "PSID", "HostID", "Key"}) {
        std::string value;
        GetConfigString("Config", key, absent, value, 1024, kExample);
        EXPECT_NE(value, absent) << "key " << key << " is not read from " << kExample;
    }
}

TEST(ConfigExample, ReadsAsDocumented) {
    const AgentSettings settings = ReadSettings(kExample);
    EXPECT_EQ(settings.server, "inventory.example.com");
    EXPECT_EQ(settings.port, 443);
    EXPECT_TRUE(settings.ssl);
    EXPECT_EQ(settings.userName, "inventory");
    EXPECT_EQ(settings.password, "change-me");
    EXPECT_EQ(settings.caFile, "/usr/local/share/kxinventory/server-ca.pem");
    EXPECT_EQ(settings.psid, 0);
    EXPECT_EQ(settings.hostId, 0);
    EXPECT_EQ(settings.key, "");
}

} // namespace
