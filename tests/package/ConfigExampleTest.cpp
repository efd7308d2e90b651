// The example settings file is what admins copy to config.ini. Read through the agent's own
// reader it must hold every key (a misspelt or misplaced key silently falls back to its default)
// and give the values its comments describe.
#include "agent/Settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::string kExample = std::string(KX_SOURCE_DIR) + "/packaging/config.ini.example";

TEST(ConfigExample, HoldsEveryKeyInTheConfigSection) {
    const std::string absent = "\x01"
                               "absent";
    for (const char* key :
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

// What the README and kxinventory(8) say about `&` and `<` inside values, as the agent reads it.
TEST(ConfigDocumentation, UnescapedAmpersandsAndAngleBrackets) {
    struct Case {
        const char* written;
        const char* server; // what the agent reads for Server
        const char* password;
    } cases[] = {
        {"pa&ss", "inventory.example.com", "pa&ss"}, // not a reference: kept as written
        {"a&b;c", "inventory.example.com", "a&b;c"}, // unknown name: kept
        {"a&amp;b", "inventory.example.com", "a&b"}, // escaped
        {"a&lt;b", "inventory.example.com", "a<b"},  // a reference, even if meant literally
        {"a&#65;b", "inventory.example.com", "aAb"}, // character reference
        {"a<b", "", ""},                             // not XML: every key its default
    };
    char path[] = "/tmp/kx-config-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        std::ofstream(path) << "<kxinventory><Config><Server>inventory.example.com</Server>"
                            << "<Password>" << c.written << "</Password></Config></kxinventory>";
        const AgentSettings settings = ReadSettings(path);
        EXPECT_EQ(settings.server, c.server);
        EXPECT_EQ(settings.password, c.password);
    }
    unlink(path);
}

} // namespace
