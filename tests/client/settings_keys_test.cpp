// Every key of the settings file through the one table: its default, its
// round trip through the file, and the range check of the checked ones.
#include <gtest/gtest.h>

#include <string>

#include "client/settings.h"
#include "tests/support/tempdir.h"

TEST(SettingKeys, EveryKeyReadsItsDefaultAndWhatWasWritten) {
    TempDir dir;
    const std::string path = dir.file("vestigor.ini");
    dir.write("vestigor.ini", "[Default]\n");
    for (const SettingKey& k : SETTING_KEYS) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(&setting_key(k.id), &k);  // the rows in the order of their ids
        if (k.integer) {
            EXPECT_EQ(setting_read_int(path, k.id), k.int_default);
            ASSERT_TRUE(setting_write_int(path, k.id, 7));
            EXPECT_EQ(setting_read_int(path, k.id), 7);
        } else {
            EXPECT_EQ(setting_read_text(path, k.id), k.text_default);
            const std::string longer(k.text_max + 5, 'v');
            ASSERT_TRUE(setting_write_text(path, k.id, longer));
            EXPECT_EQ(setting_read_text(path, k.id), longer.substr(0, k.text_max));  // cut to what is read
        }
    }
    // The loaders read the same keys.
    const Settings s = settings_load(path);
    EXPECT_EQ(s.max_hits, 7);
    EXPECT_EQ(s.non_privp, 7);
    EXPECT_EQ(download_settings_load(path).stall_timeout_s, 7);
}

TEST(SettingKeys, CheckedKeysAreRefusedOutsideTheirRange) {
    TempDir dir;
    const std::string path = dir.file("vestigor.ini");
    for (const SettingKey& k : SETTING_KEYS) {
        if (!k.checked) continue;
        SCOPED_TRACE(k.name);
        for (const long long value : {k.lowest - 1, k.highest + 1}) {
            dir.write("vestigor.ini", std::string("[") + k.section + "]\n" + k.name + "=" + std::to_string(value) + "\n");
            const auto problems = settings_out_of_range(path);
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_EQ(problems[0].key, k.name);
            EXPECT_EQ(problems[0].lowest, k.lowest);
            EXPECT_EQ(problems[0].highest, k.highest);
        }
        dir.write("vestigor.ini", std::string("[") + k.section + "]\n" + k.name + "=" + std::to_string(k.highest) + "\n");
        EXPECT_TRUE(settings_out_of_range(path).empty());
    }
}
