/*
 * Tests how Pairing keeps its device list: loading and repairing devices.json, changing devices,
 * announcing changes and recovering from failed saves. Most tests write a file into the fixture's
 * folder, call load, act on the pairing and then compare the list in memory with the file or with
 * a second load. Callbacks are posted to the manual main sequence, so a test must run that
 * sequence before it reads devicesChanged. Time moves only when a test advances the fake clock,
 * which lets check-in times be compared exactly.
 */
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <fstream>

#include "tests/support/recording_log.h"
#include "tests/unit/access/pairing_fixture.h"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Registry = PairingTest;

// 48 characters, the same length as the tokens Pairing generates and well over the 16 that a
// lookup needs.
const std::string guestToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// Two devices after the owner link: a guest and a second owner.
const std::string twoDevices = R"([
  {"id": "aaaaaaaaaaaa", "name": "Link from the Mac window", "token": "link-token-0123456789",
   "added": 700000000, "owner": true, "verifiedAt": 700000000, "passkeys": []},
  {"id": "bbbbbbbbbbbb", "name": "Guest", "token": ")" +
                               guestToken + R"(",
   "added": 700000000, "owner": false, "verifiedAt": 700000000, "passkeys": []},
  {"id": "cccccccccccc", "name": "Ann", "token": "ann-owner-token-0123456789",
   "added": 700000000, "owner": true, "verifiedAt": 700000000, "passkeys": []}
])";

TEST_F(Registry, FirstStartMakesAnOwnerLinkAndSavesItPrivately) {
  load();
  auto devices = pairing->list();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Link from the Mac window");
  EXPECT_TRUE(devices[0].owner);
  EXPECT_EQ(devices[0].token.size(), 48u);
  EXPECT_EQ(devices[0].id.size(), 12u);
  EXPECT_EQ(pairing->ownerToken(), devices[0].token);
  EXPECT_TRUE(devices[0].fresh(clock.wallNow()));
  EXPECT_EQ(fileMode("devices.json"), 0600u);

  // A restart reads the same registry back.
  load();
  // load builds a new Pairing over the same folder, so this compares what was saved with what the
  // first instance held, field by field.
  EXPECT_EQ(pairing->list(), devices);
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename(), "devices.json") << "no temporary file is left behind";
  }
}

TEST_F(Registry, LegacyTokenFileIsUsedOnlyWhenLongEnoughAndTheRegistryIsEmpty) {
  struct Case {
    std::string legacy;
    bool used;
  } cases[] = {
      {" \n0123456789abcdef\r\n", true},
      {"0123456789abcde\n", false},     // 15 characters
      {"0123456789abcdef\xFF", false},  // not UTF-8 text
  };
  for (const auto& c : cases) {
    // Clears the devices.json that the previous case saved; a registry with devices in it would
    // make the legacy file count for nothing.
    fs::remove_all(folder);
    writeFile("token", c.legacy);
    load();
    auto devices = pairing->list();
    ASSERT_EQ(devices.size(), 1u);
    // The file holds more than the token, as the first case has white space around its 16
    // characters, so this looks for the token inside the file's text. A rejected file leads to a
    // generated token, which does not occur in it.
    bool tookLegacy = c.legacy.find(devices[0].token) != std::string::npos;
    EXPECT_EQ(tookLegacy, c.used) << c.legacy;
    if (c.used) {
      EXPECT_EQ(devices[0].token, "0123456789abcdef");
    }
    EXPECT_EQ(devices[0].name, "Link from the Mac window");
    EXPECT_EQ(readFile("token"), c.legacy) << "the legacy file is never written";
  }

  // A registry with devices ignores the legacy file.
  writeFile("devices.json", twoDevices);
  writeFile("token", "fedcba9876543210fedcba");
  load();
  EXPECT_FALSE(pairing->device("fedcba9876543210fedcba"));
  EXPECT_EQ(pairing->list().size(), 3u);
}

TEST_F(Registry, UnreadableFileIsKeptAsideAndReplacedByAnOwnerLink) {
  // This entry has no token, and that makes the whole file unreadable. The registry then counts as
  // empty, which is why the legacy token is taken for the new owner link.
  writeFile("devices.json", "[{\"name\": \"Ann\"}]");
  writeFile("token", "legacy-owner-token-123");
  load();
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("devices.json.unreadable-")) {
      aside.push_back(entry.path());
    }
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readFile(aside[0].filename()), "[{\"name\": \"Ann\"}]");
  auto devices = pairing->list();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].token, "legacy-owner-token-123");
  EXPECT_NE(readFile("devices.json").find("legacy-owner-token-123"), std::string::npos);
}

TEST_F(Registry, MissingMembersAreFilledInAndSavedAtOnce) {
  // Name and token are enough for an entry to load. The owner flag is filled in as true for this
  // one, while the Guest entry in the next test leaves its registry without an owner.
  writeFile("devices.json",
            R"([{"name": "Link from the Mac window", "token": "owner-token-0123456789"}])");
  load();
  auto devices = pairing->list();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices[0].owner);
  EXPECT_EQ(devices[0].added, clock.wallNow());
  EXPECT_EQ(devices[0].verifiedAt, devices[0].added);
  // The search text has a space after the colon, so it depends on the layout of the saved file as
  // well as on its content.
  EXPECT_NE(readFile("devices.json").find("\"id\": \"" + devices[0].id + "\""), std::string::npos);
}

TEST_F(Registry, RegistryWithoutOwnerGetsOneAtTheFront) {
  writeFile("devices.json",
            R"([{"id": "bbbbbbbbbbbb", "name": "Guest", "token": ")" + guestToken + R"("}])");
  load();
  auto devices = pairing->list();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_TRUE(devices[0].isOwnerLink());
  EXPECT_TRUE(devices[0].owner);
  EXPECT_EQ(devices[1].id, "bbbbbbbbbbbb");
}

TEST_F(Registry, ShortTokensNeverFindADevice) {
  writeFile("devices.json", R"([
    {"name": "Link from the Mac window", "token": "owner-token-0123456789"},
    {"name": "Short", "token": "0123456789abcde"}])");
  load();
  // The entry loads with its 15-character token, but a lookup needs 16, so the device cannot be
  // reached through it.
  EXPECT_FALSE(pairing->device("0123456789abcde"));
  EXPECT_FALSE(pairing->tokenOK(""));
  EXPECT_TRUE(pairing->tokenOK("owner-token-0123456789"));
  // At 21 characters this is long enough to be looked up, so the refusal shows that a token must
  // match in full and not just as a prefix.
  EXPECT_FALSE(pairing->tokenOK("owner-token-012345678"));
  pairing->markVerified("0123456789abcde");
  EXPECT_EQ(pairing->list()[1].verifiedAt, pairing->list()[1].added);
}

TEST_F(Registry, ForgettingTheOnlyOwnerMakesANewLink) {
  load();
  PairedDevice old = pairing->list()[0];
  pairing->forget(old.id);
  auto devices = pairing->list();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices[0].isOwnerLink());
  EXPECT_NE(devices[0].token, old.token);
  EXPECT_FALSE(pairing->tokenOK(old.token));
  EXPECT_EQ(pairing->ownerToken(), devices[0].token);
  main->runUntilIdle();
  // Removing the device and making its replacement link count as one change and are announced
  // once.
  EXPECT_EQ(devicesChanged, 1);
}

TEST_F(Registry, ForgettingTheLinkLeavesTheNextOwnerAsOwnerToken) {
  writeFile("devices.json", twoDevices);
  load();
  pairing->forget("aaaaaaaaaaaa");
  EXPECT_EQ(pairing->list().size(), 2u);
  // With the link gone, Ann is the next owner in the list. Since an owner remains, no new link is
  // made and two devices are left.
  EXPECT_EQ(pairing->ownerToken(), "ann-owner-token-0123456789");

  // Unknown ids still save and notify.
  fs::remove(folder + "/devices.json");
  pairing->forget("nothing");
  main->runUntilIdle();
  EXPECT_EQ(devicesChanged, 2);
  EXPECT_TRUE(fs::exists(folder + "/devices.json"));
}

TEST_F(Registry, ResetOwnerLinkGivesANewTokenAndClearsItsCheckIn) {
  writeFile("devices.json", twoDevices);
  load();
  const std::string oldToken = "link-token-0123456789";
  // Gives the link a subscription, a passkey and an app key, so that the reset has something to
  // clear. The two hours that follow set the reset's check-in time apart from the times these
  // calls left.
  pairing->setPush(oldToken, PushSubscription{"https://push.example/1", "k", "a"});
  pairing->addPasskey(oldToken, Passkey{"mac.example", "c", "\x04", 1});
  pairing->setNativeKey(oldToken, "\x04key");
  clock.advance(2h);
  pairing->resetOwnerLink();

  PairedDevice link = pairing->list()[0];
  EXPECT_NE(link.token, oldToken);
  EXPECT_EQ(link.token.size(), 48u);
  EXPECT_FALSE(pairing->tokenOK(oldToken));
  EXPECT_EQ(link.verifiedAt, clock.wallNow());
  EXPECT_FALSE(link.push);
  EXPECT_TRUE(link.passkeys.empty());
  EXPECT_FALSE(link.nativeKey);
  EXPECT_EQ(pairing->ownerToken(), link.token);

  // Without a link device nothing changes, but the owners are still told.
  pairing->forget(link.id);
  // Taken after the link is forgotten. Ann is still an owner, so no new link appears and
  // resetOwnerLink finds nothing to reset.
  auto before = pairing->list();
  main->runUntilIdle();
  int told = devicesChanged;
  pairing->resetOwnerLink();
  main->runUntilIdle();
  EXPECT_EQ(pairing->list(), before);
  EXPECT_EQ(devicesChanged, told + 1);
}

TEST_F(Registry, CheckInOperationsUpdateTheMatchingDeviceAndPersist) {
  writeFile("devices.json", twoDevices);
  load();
  // Looks the device up again and returns a copy, so each use sees the current state and a kept
  // result does not change later.
  auto guest = [&] { return *pairing->device(guestToken); };
  WallTime loaded = guest().verifiedAt;

  clock.advance(1h);
  EXPECT_TRUE(pairing->addPasskey(guestToken, Passkey{"mac.example", "c1", "\x04one", 1}));
  // A passkey for other.example is added beside the one for mac.example. The third one below names
  // mac.example again and is refused, leaving c1 and c2 in place.
  EXPECT_TRUE(pairing->addPasskey(guestToken, Passkey{"other.example", "c2", "\x04two", 2}));
  EXPECT_EQ(guest().verifiedAt, clock.wallNow());
  clock.advance(1h);
  EXPECT_FALSE(pairing->addPasskey(guestToken, Passkey{"mac.example", "c3", "\x04three", 3}))
      << "replacing a passkey takes the owner's yes";
  ASSERT_EQ(guest().passkeys.size(), 2u);
  EXPECT_EQ(guest().passkeys[0].credentialId, "c1");
  EXPECT_EQ(guest().passkeys[1].credentialId, "c2");
  // The clock has moved an hour since the last accepted passkey. A check-in time one hour back
  // therefore proves that the refused call did not touch it; the same pattern is used for the sign
  // count and the app key below.
  EXPECT_EQ(guest().verifiedAt, clock.wallNow() - 1h) << "a refused passkey is no check-in";

  pairing->bumpSignCount(guestToken, "unknown", 9);
  EXPECT_EQ(guest().verifiedAt, clock.wallNow() - 1h) << "no matching credential: no check-in";
  pairing->bumpSignCount(guestToken, "c2", 1);  // stored as reported, even when lower
  EXPECT_EQ(guest().passkeys[1].signCount, 1u);
  EXPECT_EQ(guest().verifiedAt, clock.wallNow());

  clock.advance(1h);
  EXPECT_TRUE(pairing->setNativeKey(guestToken, "\x04native"));
  EXPECT_EQ(guest().nativeKey, Bytes("\x04native"));
  EXPECT_EQ(guest().verifiedAt, clock.wallNow());
  clock.advance(1h);
  EXPECT_FALSE(pairing->setNativeKey(guestToken, "\x04other")) << "an app key is never replaced";
  EXPECT_EQ(guest().nativeKey, Bytes("\x04native"));
  EXPECT_EQ(guest().verifiedAt, clock.wallNow() - 1h);

  clock.advance(1h);
  pairing->markVerified(guestToken);
  pairing->markVerified("no-such-device-token-000");
  EXPECT_EQ(guest().verifiedAt, clock.wallNow());
  EXPECT_NE(guest().verifiedAt, loaded);

  main->runUntilIdle();
  // Three addPasskey calls, two bumpSignCount, two setNativeKey and two markVerified make nine,
  // including the refused ones and the one with an unknown token. Loading adds none.
  EXPECT_EQ(devicesChanged, 9) << "every check-in operation notifies, matched or not";

  auto saved = guest();
  load();
  EXPECT_EQ(*pairing->device(guestToken), saved);
}

TEST_F(Registry, PushSubscriptionsAreSetAndDropped) {
  writeFile("devices.json", twoDevices);
  load();
  EXPECT_FALSE(pairing->ownerCanBeNotified(true));
  // Two devices get the same endpoint, so the single dropPush below has to clear both.
  PushSubscription shared{"https://push.example/same", "k", "a"};
  pairing->setPush(guestToken, shared);
  EXPECT_FALSE(pairing->ownerCanBeNotified(true)) << "only owners count";
  pairing->setPush("ann-owner-token-0123456789", shared);
  EXPECT_TRUE(pairing->ownerCanBeNotified(true));
  main->runUntilIdle();
  int told = devicesChanged;

  pairing->dropPush("https://push.example/same");
  for (const auto& d : pairing->list()) EXPECT_FALSE(d.push) << d.name;
  EXPECT_FALSE(pairing->ownerCanBeNotified(true));
  main->runUntilIdle();
  EXPECT_EQ(devicesChanged, told) << "dropping a dead subscription is not announced";

  // An iPhone app's target notifies only while APNs has a configuration.
  pairing->setPush("ann-owner-token-0123456789", PushSubscription{"apns:00ff", "", ""});
  // The argument says whether APNs is configured. With false the "apns:" target does not count,
  // and Ann is the only owner with a subscription, so nobody can be notified.
  EXPECT_FALSE(pairing->ownerCanBeNotified(false));
  EXPECT_TRUE(pairing->ownerCanBeNotified(true));

  pairing->setPush(guestToken, PushSubscription{"apns:abcd", "", ""});
  pairing->setPush(guestToken, std::nullopt);
  EXPECT_FALSE(pairing->device(guestToken)->push);
}

TEST_F(Registry, FreshForLessThanOneDay) {
  PairedDevice d;
  d.verifiedAt = clock.wallNow();
  EXPECT_TRUE(d.fresh(clock.wallNow() + 86399s));
  // The limit itself is excluded: 86,399 seconds after a check-in the device is still fresh, and
  // at 86,400, exactly one day, it is not.
  EXPECT_FALSE(d.fresh(clock.wallNow() + 86400s));
}

TEST_F(Registry, CallbacksRunOnlyOnTheMainSequence) {
  load();
  int before = devicesChanged;
  pairing->markVerified(pairing->ownerToken());
  EXPECT_EQ(devicesChanged, before) << "posted, not called inline";
  main->runUntilIdle();
  EXPECT_EQ(devicesChanged, before + 1);
}

TEST_F(Registry, DeviceListDescribesEachDeviceForTheViewer) {
  // Without load the registry is empty, and the message still carries a list, with no entries.
  make();
  EXPECT_EQ(pairing->listJSON("x"), R"({"t":"devices","list":[]})");

  writeFile("devices.json", twoDevices);
  load();
  pairing->addPasskey("ann-owner-token-0123456789", Passkey{"r", "c", "\x04", 0});
  int asked = 0;
  // Set after load, because load replaces the Pairing and would lose the callback. The counter
  // shows that one listing asks once, not once per device, and the unknown token adds no entry.
  pairing->onlineTokens = [&] {
    ++asked;
    return std::vector<std::string>{guestToken, "someone-else-token-000"};
  };
  auto message = boost::json::parse(pairing->listJSON("ann-owner-token-0123456789")).as_object();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(message.at("t"), "devices");
  const auto& list = message.at("list").as_array();
  ASSERT_EQ(list.size(), 3u);

  // The file counts seconds from the start of 2001 and the viewer's message from 1970. The
  // difference is 978,307,200 seconds, so 700000000 becomes 1678307200.
  const std::int64_t added1970 = 700000000 + 978307200;
  const auto& link = list[0].as_object();
  EXPECT_EQ(link.at("id"), "aaaaaaaaaaaa");
  EXPECT_EQ(link.at("link"), true);
  EXPECT_EQ(link.at("owner"), true);
  EXPECT_EQ(link.at("online"), false);
  EXPECT_EQ(link.at("me"), false);
  EXPECT_EQ(link.at("added").as_int64(), added1970);
  EXPECT_EQ(link.at("verified").as_int64(), added1970);
  const auto& guest = list[1].as_object();
  EXPECT_EQ(guest.at("online"), true);
  EXPECT_EQ(guest.at("owner"), false);
  EXPECT_EQ(guest.at("faceid"), false);
  EXPECT_EQ(guest.at("push"), false);
  const auto& ann = list[2].as_object();
  EXPECT_EQ(ann.at("name"), "Ann");
  EXPECT_EQ(ann.at("me"), true);
  EXPECT_EQ(ann.at("faceid"), true);
  EXPECT_EQ(ann.at("link"), false);
  // Ann's passkey was added after loading and counted as a check-in, so her time is the clock's
  // present one and not the value from the file.
  EXPECT_EQ(
      ann.at("verified").as_int64(),
      std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count());
}

TEST_F(Registry, WorksInMemoryWhenTheFolderCannotBeWritten) {
  // A plain file in the middle of the path means the folder below it cannot be created, so every
  // save fails. The token must still work, and forgetting the only owner must still produce a new
  // link.
  writeFile("blocker", "a file where the folder should be");
  folder += "/blocker/Velmorin";
  load();
  ASSERT_EQ(pairing->list().size(), 1u);
  EXPECT_TRUE(pairing->tokenOK(pairing->ownerToken()));
  pairing->forget(pairing->list()[0].id);
  EXPECT_EQ(pairing->list().size(), 1u);
}

// Ways the support folder stops taking files, and how each is put right.
struct SaveBreaker {
  const char* what;
  bool mounts;  // leaves a mount to undo
  // False when this machine cannot do it (the test is then skipped).
  std::function<bool(const std::string& root, const std::string& folder)> breakSaving;
  std::function<void(const std::string& root, const std::string& folder)> mend;
};

// A full file system: a 64 KiB tmpfs under the folder, in a mount namespace
// of this process's own (root only), filled up.
bool fillFolder(const std::string&, const std::string& folder) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
  // Makes the mounts private so that the tmpfs does not spread to the rest of the system. This has
  // to come before the mount, and after unshare has given the process a namespace of its own.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // The mount will hide what is in the folder, so devices.json is read first and written back into
  // the tmpfs, before the filler takes up the space.
  std::string saved;
  {
    std::ifstream in(folder + "/devices.json", std::ios::binary);
    saved.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) return false;
  std::ofstream(folder + "/devices.json", std::ios::binary) << saved;
  std::ofstream filler(folder + "/filler", std::ios::binary);
  std::string block(4096, 'x');
  // Stops at the first write that fails. The cap of 64 blocks is 256 KiB, four times the size of
  // the file system, so the loop also ends if the limit does not hold.
  for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
  }
  filler.close();
  return true;
}
void emptyFolder(const std::string&, const std::string& folder) { fs::remove(folder + "/filler"); }

// A support folder that is gone, with a file in its place: making the
// temporary file fails.
bool displaceFolder(const std::string& root, const std::string& folder) {
  // Renaming keeps the old devices.json, so after restoreFolder the folder holds the list as it
  // was before the change that could not be saved.
  fs::rename(folder, root + "/moved");
  std::ofstream(folder) << "not a folder";
  return true;
}
void restoreFolder(const std::string& root, const std::string& folder) {
  fs::remove(folder);
  fs::rename(root + "/moved", folder);
}

TEST_F(Registry, AChangeThatCouldNotBeSavedIsSavedOnceTheFolderTakesFilesAgain) {
  const SaveBreaker breakers[] = {
      {"full file system", true, fillFolder, emptyFolder},
      {"folder replaced by a file", false, displaceFolder, restoreFolder},
  };
  for (const auto& breaker : breakers) {
    // Each way of breaking the folder is tried with each event that should bring the save about:
    // another change, the passing of time, and the destruction of the Pairing.
    for (const char* then : {"a change", "30 s", "quitting"}) {
      SCOPED_TRACE(std::string(breaker.what) + ", mended, then " + then);
      fs::remove_all(folder);
      writeFile("devices.json", twoDevices);
      load();
      if (!breaker.breakSaving(root, folder)) {
        std::cout << "skipped: " << breaker.what << " needs root and mount namespaces\n";
        continue;
      }
      auto log = std::make_shared<RecordingLog>();
      setLogSink(log);
      auto couldNotSave = [&] {
        auto lines = log->lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
          return line.find("could not save the device list") != std::string::npos;
        });
      };

      pairing->forget("bbbbbbbbbbbb");
      EXPECT_FALSE(pairing->tokenOK(guestToken)) << "the change holds in memory";
      // Long enough for the 30-second retry to come round more than once. The change after it and
      // another 61 seconds give further failures, yet the log may hold one line.
      advance(61s);
      pairing->markVerified("link-token-0123456789");
      advance(61s);
      EXPECT_EQ(couldNotSave(), 1) << "the failure is logged once, not at every retry";

      breaker.mend(root, folder);
      // Mending brings back the old file, which still names the guest. This rules out an earlier
      // save, so the check further down can only pass through the event under test.
      EXPECT_NE(readFile("devices.json").find(guestToken), std::string::npos) << "not saved yet";
      if (then == std::string("a change")) {
        // This changes the link and not the guest. The guest still disappears from the file,
        // because the save writes the whole list as it stands in memory.
        pairing->markVerified("link-token-0123456789");
      } else if (then == std::string("30 s")) {
        advance(30s);
      } else {
        pairing.reset();
      }
      EXPECT_EQ(readFile("devices.json").find(guestToken), std::string::npos) << "saved again";
      setLogSink(nullptr);

      // A restart keeps the guest out.
      load();
      EXPECT_FALSE(pairing->tokenOK(guestToken));
      EXPECT_EQ(pairing->list().size(), 2u);
      // Destroying a Pairing can write the file, as the quitting case shows, so it goes while the
      // tmpfs is still mounted. Unmounting then uncovers the original folder, which the next round
      // removes.
      pairing.reset();
      if (breaker.mounts) ::umount2(folder.c_str(), MNT_DETACH);
    }
  }
}

TEST_F(Registry, StartRemovesTheFilesOfWritesThatWereCutShort) {
  writeFile("devices.json", twoDevices);
  // The names to be removed end in ".tmp-" and exactly six letters or digits, whichever file they
  // were meant for. The kept names come close: one has a single character there and one has ".bak"
  // after the six.
  const std::string cutShort[] = {"devices.json.tmp-AbC123", "devices.json.tmp-zzzzzz",
                                  "relay.json.tmp-0q9W8e", "push-key.tmp-Xy12Z9"};
  const std::string kept[] = {"notes.tmp-1", "devices.json.unreadable-1700000000", "token",
                              "devices.json.tmp-AbC123.bak"};
  for (const auto& name : cutShort) writeFile(name, "[partial");
  for (const auto& name : kept) writeFile(name, "mine");
  load();
  for (const auto& name : cutShort) EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
      left.push_back(entry.path().filename().string());
    }
  }
  // Directory order is unspecified, so the names are sorted before the comparison. The two
  // expected names are the kept files that contain ".tmp-".
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"devices.json.tmp-AbC123.bak", "notes.tmp-1"}))
      << "saving leaves no temporary file";
}

}  // namespace
}  // namespace kestrova::test
