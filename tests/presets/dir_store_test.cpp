// Directory store: data-directory choice, listing rules, link containment and crash-safe writes.
#include "presets/dir_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sys/fsuid.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "presets/memory_store.h"
#include "temp_env.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Turns a Status into "ok" or its error text, so a failed comparison prints the store's message.
std::string message(const Status& s) { return s.ok() ? "ok" : s.error(); }

// Reads the whole file as raw bytes.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates any missing parent folders, then writes the file, replacing any existing one.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// dir_ must be declared before store_, because store_'s initialiser calls root(), which reads
// dir_. The root is not created in advance; tests that need it build it themselves.
class DirStoreTest : public ::testing::Test {
protected:
    fs::path root() const { return dir_.path() / "share" / "kelvo-2" / "presets"; }
    testing::TempDir dir_;
    DirStore store_{root()};
};

// EnvGuard sets each variable for its scope, unsetting it when given nullopt.
TEST(DirStoreRoot, ComesFromXdgDataHomeEvenWhenEmptyElseHome) {
    {
        testing::EnvGuard env{{"XDG_DATA_HOME", "/data/x"}, {"HOME", "/home/u"}};
        // A set XDG_DATA_HOME wins over HOME, and kelvo-2/presets is appended to it.
        EXPECT_EQ(DirStore::default_root(), fs::path("/data/x/kelvo-2/presets"));
    }
    {
        testing::EnvGuard env{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}};
        EXPECT_EQ(DirStore::default_root(), fs::path("kelvo-2/presets"));  // relative, not the HOME fallback
    }
    {
        testing::EnvGuard env{{"XDG_DATA_HOME", std::nullopt}, {"HOME", "/home/u"}};
        // With XDG_DATA_HOME unset, the root falls under HOME's .local/share.
        EXPECT_EQ(DirStore::default_root(), fs::path("/home/u/.local/share/kelvo-2/presets"));
    }
    {
        testing::EnvGuard env{{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}};
        // With neither variable set there is no root, and make_user_store falls back to an
        // in-memory store.
        EXPECT_EQ(DirStore::default_root(), std::nullopt);
        const SharedStore store = make_user_store();
        EXPECT_NE(dynamic_cast<MemoryStore*>(&*store), nullptr);
    }
}

TEST_F(DirStoreTest, StoresOneFilePerPresetAndListsOnlyVisiblePresetFiles) {
    // A preset is addressed by name and folder. " Sub " is trimmed, so it is stored as
    // Bass/Sub.preset.
    ASSERT_EQ(message(store_.write({" Sub ", "Bass"}, "name = Sub\n")), "ok");
    EXPECT_EQ(slurp(root() / "Bass" / "Sub.preset"), "name = Sub\n");
    put(root() / "LOUD.PRESET", "name = x\n");         // extension test is case-sensitive
    put(root() / ".hidden.preset", "name = x\n");
    put(root() / "notes.txt", "x");
    put(root() / ".Bass.preset.tmp", "half");          // a failed write's leftover
    put(root() / "a.b.preset", "name = a.b\n");
    put(root() / "Bass" / "nested" / "deep.preset", "name = deep\n");
    put(root() / ".Trash" / "t.preset", "x");
    put(root() / " padded .preset", "x");                // not addressable by its trimmed name
    // The listing holds the root and Bass only. It skips an upper-case extension, hidden files and
    // folders, other extensions, temp leftovers, anything nested deeper than one folder, and a
    // padded name. "a.b" keeps its inner dot because only the final .preset is removed.
    const auto tree = store_.tree();
    ASSERT_TRUE(tree.ok()) << tree.error();
    ASSERT_EQ(tree.value().size(), 2u);
    EXPECT_EQ(tree.value()[0].presets, std::vector<std::string>{"a.b"});
    EXPECT_EQ(tree.value()[1].name, "Bass");
    EXPECT_EQ(tree.value()[1].presets, std::vector<std::string>{"Sub"});
    // The import check accepts the upper-case extension that the listing skips.
    EXPECT_TRUE(is_import_file("LOUD.PRESET"));
}

TEST_F(DirStoreTest, FilesInTheWayOfFoldersAreReported) {
    put(root() / "Pads", "not a directory");
    // Writing to the root still works while a plain file called Pads sits beside it.
    ASSERT_EQ(message(store_.write({"p", std::nullopt}, "x")), "ok");
    EXPECT_EQ(message(store_.write({"p", "Pads"}, "x")), "\"Pads\" is not a folder");
    EXPECT_EQ(message(store_.move_to({"p", std::nullopt}, "Pads")), "\"Pads\" is not a folder");
    EXPECT_EQ(message(store_.add_folder("Pads")), "a folder called \"Pads\" already exists");
    EXPECT_EQ(message(store_.remove_folder("Pads")), "\"Pads\" is not a folder");
}

TEST_F(DirStoreTest, LinksLeadingOutOfTheRootAreRefusedForEveryOperation) {
    const fs::path outside = dir_.path() / "outside";
    put(outside / "victim.preset", "name = victim\n");
    ASSERT_EQ(message(store_.add_folder("Real")), "ok");
    // Evil links to a file outside the root, Dangling to a missing file outside, and Escape to a
    // folder outside. Alias is a relative link that stays inside Real.
    fs::create_symlink(outside / "victim.preset", root() / "Evil.preset");
    fs::create_symlink(outside / "new.preset", root() / "Dangling.preset");  // would create a file outside
    fs::create_symlink(outside, root() / "Escape");
    ASSERT_EQ(message(store_.write({"inner", "Real"}, "name = inner\n")), "ok");
    fs::create_symlink("inner.preset", root() / "Real" / "Alias.preset");  // stays inside: allowed

    // The refusal names the root's canonical path, so the expected text is built with
    // fs::canonical to match it.
    const std::string refused = " is outside the preset folder " + fs::canonical(root()).native();
    const auto is_refused = [&](const std::string& m) { return m.find(refused) != std::string::npos; };
    const auto read = store_.read({"Evil", std::nullopt});
    // A refused read must not return the victim's text.
    EXPECT_TRUE(!read.ok() && is_refused(read.error())) << (read.ok() ? read.value() : read.error());
    EXPECT_TRUE(is_refused(message(store_.write({"Evil", std::nullopt}, "overwritten"))));
    EXPECT_TRUE(is_refused(message(store_.write({"Dangling", std::nullopt}, "created"))));
    EXPECT_TRUE(is_refused(message(store_.write({"x", "Escape"}, "created"))));
    EXPECT_TRUE(is_refused(message(store_.remove({"Evil", std::nullopt}))));
    EXPECT_TRUE(is_refused(message(store_.rename({"Evil", std::nullopt}, "Tame"))));
    EXPECT_TRUE(is_refused(message(store_.move_to({"inner", "Real"}, "Escape"))));
    EXPECT_TRUE(is_refused(message(store_.remove_folder("Escape"))));
    // A link that escapes the root counts as absent.
    EXPECT_FALSE(store_.exists({"Evil", std::nullopt}));

    // Nothing outside the root is changed or created, and the Evil link itself is neither removed
    // nor renamed.
    EXPECT_EQ(slurp(outside / "victim.preset"), "name = victim\n");
    EXPECT_FALSE(fs::exists(outside / "new.preset"));
    EXPECT_FALSE(fs::exists(outside / "x.preset"));
    EXPECT_TRUE(fs::is_symlink(root() / "Evil.preset"));
    EXPECT_EQ(store_.read({"Alias", "Real"}).value(), "name = inner\n");
    const auto tree = store_.tree();
    ASSERT_TRUE(tree.ok());
    // Only the root and Real are listed. The root shows no presets because its only presets
    // escape, and Real lists Alias and inner in sorted order.
    ASSERT_EQ(tree.value().size(), 2u);  // the escaping folder is not listed
    EXPECT_TRUE(tree.value()[0].presets.empty());
    EXPECT_EQ(tree.value()[1].presets, (std::vector<std::string>{"Alias", "inner"}));
}

TEST_F(DirStoreTest, AWriteThatFailsHalfWayKeepsTheOldFileIntact) {
    const std::string old_text = "name = Keep\np0 = 1\n";
    ASSERT_EQ(message(store_.write({"Keep", std::nullopt}, old_text)), "ok");

    // A file-size limit makes write(2) stop part-way with EFBIG.
    struct sigaction ignore {}, previous {};
    // SIGXFSZ is ignored so that passing the size limit makes write fail with EFBIG instead of
    // ending the test process.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // An 8-byte limit is far below the 4096-byte payload, so the write stops part-way. The limit
    // and signal handler are restored before the checks below run.
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status s = store_.write({"Keep", std::nullopt}, std::string(4096, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(s.ok());
    // The old text survives and the hidden .Keep.preset.tmp leftover has been removed.
    EXPECT_EQ(slurp(root() / "Keep.preset"), old_text);
    EXPECT_FALSE(fs::exists(root() / ".Keep.preset.tmp"));

    // The final rename failing (a directory sits at the target) leaves nothing behind either.
    fs::create_directories(root() / "Blocked.preset" / "x");
    EXPECT_FALSE(store_.write({"Blocked", std::nullopt}, "text").ok());
    EXPECT_TRUE(fs::is_directory(root() / "Blocked.preset" / "x"));
    EXPECT_FALSE(fs::exists(root() / ".Blocked.preset.tmp"));
}

TEST_F(DirStoreTest, ReadsRefuseSpecialFilesInsteadOfBlocking) {
    fs::create_directories(root());
    // Opening a FIFO for reading would wait for a writer, so the read must fail instead.
    ASSERT_EQ(::mkfifo((root() / "Pipe.preset").c_str(), 0600), 0);
    EXPECT_FALSE(store_.read({"Pipe", std::nullopt}).ok());
}

TEST_F(DirStoreTest, LongNamesWriteUpToTheFileSystemLimitAndFailAsFileSystemErrors) {
    // Adding ".preset" (7 bytes) gives names of 250 to 255 bytes, all within the 255-byte
    // file-name limit. The hidden temp name would be longer still, so it is shortened.
    for (const std::size_t length : {243u, 244u, 246u, 248u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');  // with ".preset" the file name is at most 255 bytes
        ASSERT_EQ(message(store_.write({name, std::nullopt}, "name = long\n")), "ok");
        EXPECT_EQ(slurp(root() / (name + ".preset")), "name = long\n");
    }
    // Two-byte characters are never cut in half when the temporary name is shortened.
    std::string accented;
    while (accented.size() < 246) accented += "\u00E9";
    ASSERT_EQ(message(store_.write({accented, "Long"}, "x\n")), "ok");
    // A successful write leaves no hidden temp file in the folder.
    for (const auto& entry : fs::directory_iterator(root() / "Long")) EXPECT_FALSE(entry.path().filename().native().starts_with("."));
    const std::vector<Folder> tree = store_.tree().value();
    // The root folder holds the four plain long names; the accented one is in Long.
    EXPECT_EQ(tree.front().presets.size(), 4u);

    // 249 + 7 = 256 bytes, one over the limit. Both write and read report the system error text
    // prefixed with the full path.
    const std::string too_long(249, 'n');
    EXPECT_EQ(message(store_.write({too_long, std::nullopt}, "x\n")),
              (root() / (too_long + ".preset")).native() + ": File name too long");
    EXPECT_EQ(store_.read({too_long, std::nullopt}).error(),
              (root() / (too_long + ".preset")).native() + ": File name too long");
}

TEST_F(DirStoreTest, ARootThatIsNoFolderIsAnErrorNotAnEmptyStore) {
    // When the root is a regular file, listing returns an error rather than an empty tree.
    put(root(), "not a folder");
    EXPECT_EQ(store_.tree().error(), root().native() + ": Not a directory");
}

TEST_F(DirStoreTest, AnUnreadableFolderReportsItsErrorInsteadOfLookingEmpty) {
    ASSERT_EQ(message(store_.write({"Kick", "Drums"}, "name = Kick\n")), "ok");
    ASSERT_EQ(message(store_.write({"Open", "Keys"}, "name = Open\n")), "ok");
    // Every folder from the root up to the temp directory's parent is opened to others, so an
    // unprivileged user can traverse the path.
    for (fs::path p = root(); p != dir_.path().parent_path(); p = p.parent_path()) {
        fs::permissions(p, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    // Keys and its preset are readable by anyone, while Drums allows no access at all.
    fs::permissions(root() / "Keys", fs::perms::others_all | fs::perms::owner_all | fs::perms::group_all);
    fs::permissions(root() / "Keys" / "Open.preset", fs::perms::all);
    fs::permissions(root() / "Drums", fs::perms::none);
    const std::string denied = (root() / "Drums").native() + ": Permission denied";
    // Runs the checks as an unprivileged user, since a privileged process bypasses permission
    // checks.
    testing::as_unprivileged([&] {
        const auto tree = store_.tree();
        ASSERT_TRUE(tree.ok()) << tree.error();
        // The three entries are the root, Drums and Keys. Drums stays in the listing with its
        // error recorded in problem rather than being dropped.
        ASSERT_EQ(tree.value().size(), 3u);
        const Folder& drums = tree.value()[1];
        EXPECT_EQ(drums.name, "Drums");
        EXPECT_EQ(drums.problem, denied);
        EXPECT_TRUE(tree.value()[2].presets == std::vector<std::string>{"Open"});
        EXPECT_FALSE(tree.value()[2].problem);
        // Its presets are not "missing": the look-up failed, and that is what the user is told.
        EXPECT_EQ(store_.read({"Kick", "Drums"}).error(), (root() / "Drums" / "Kick.preset").native() + ": Permission denied");
    });
    // Restores owner access so the temp directory can be removed.
    fs::permissions(root() / "Drums", fs::perms::owner_all);
}

}  // namespace
}  // namespace kelvo
