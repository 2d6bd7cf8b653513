// Several processes of one machine sharing its registry.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "registry_fixture.h"

namespace {

using regtest::RegistryTest;

// Runs BODY in a child process; returns its exit code (BODY's result).
template <typename Body>
pid_t Spawn(Body body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ValueName(int writer, int i) {
  return "w" + std::to_string(writer) + "-" + std::to_string(i);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  const int kWriters = 3, kRounds = 150;
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; w++) {
    pids[w] = Spawn([w] {
      for (int i = 0; i < kRounds; i++) {
        HKEY key = nullptr;
        // Each writer adds values to a shared key and keys of its own.
        if (RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", &key) != ERROR_SUCCESS) return 1;
        DWORD value = (DWORD)(w * 100000 + i);
        std::string name = ValueName(w, i);
        if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, (const BYTE *)&value, 4) !=
            ERROR_SUCCESS)
          return 2;
        HKEY own = nullptr;
        if (RegCreateKeyA(key, name.c_str(), &own) != ERROR_SUCCESS) return 3;
        RegCloseKey(own);
        RegCloseKey(key);
      }
      return 0;
    });
    ASSERT_GT(pids[w], 0);
  }
  for (int w = 0; w < kWriters; w++) EXPECT_EQ(Wait(pids[w]), 0) << "writer " << w;

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, KEY_READ, &key), ERROR_SUCCESS);
  int missing = 0;
  for (int w = 0; w < kWriters; w++) {
    for (int i = 0; i < kRounds; i++) {
      std::string name = ValueName(w, i);
      DWORD type = 0;
      std::string data;
      DWORD expected = (DWORD)(w * 100000 + i);
      if (Query(key, name.c_str(), &type, &data) != ERROR_SUCCESS ||
          data != std::string((const char *)&expected, 4)) {
        missing++;
        continue;
      }
      HKEY own = nullptr;
      if (RegOpenKeyExA(key, name.c_str(), 0, KEY_READ, &own) != ERROR_SUCCESS)
        missing++;
      else
        RegCloseKey(own);
    }
  }
  EXPECT_EQ(missing, 0);
  RegCloseKey(key);
}

TEST_F(RegistryTest, AnotherProcessChangesAreSeenAtOnce) {
  HKEY key = Create("SOFTWARE\\Shared");
  ASSERT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);

  ASSERT_EQ(Wait(Spawn([] {
              HKEY child = nullptr;
              if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_ALL_ACCESS, &child))
                return 1;
              DWORD two = 2;
              return (int)RegSetValueExA(child, "v", 0, REG_DWORD, (const BYTE *)&two, 4);
            })),
            0);
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(Query(key, "v", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, std::string("\2\0\0\0", 4));

  // A key that another process deleted is gone for this one's handle too.
  ASSERT_EQ(Wait(Spawn([] { return (int)RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared"); })),
            0);
  EXPECT_EQ(Query(key, "v", &type, &data), ERROR_KEY_DELETED);
  EXPECT_EQ(SetDword(key, "v", 3), ERROR_KEY_DELETED);
  RegCloseKey(key);
}

TEST_F(RegistryTest, AWriterKilledAtAnyMomentLeavesAWholeFile) {
  for (int round = 0; round < 8; round++) {
    SCOPED_TRACE(round);
    pid_t pid = Spawn([round] {
      HKEY key = nullptr;
      if (RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Killed", &key) != ERROR_SUCCESS) return 1;
      std::string big(4000, (char)('a' + round));
      for (DWORD i = 0;; i++) {
        std::string name = "v" + std::to_string(i % 50);
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, (const BYTE *)big.c_str(),
                       (DWORD)big.size() + 1);
      }
    });
    ASSERT_GT(pid, 0);
    usleep(20000 + 7000 * round);
    kill(pid, SIGKILL);
    EXPECT_EQ(Wait(pid), 128 + SIGKILL);

    // The file parses, the killed writer's lock is gone, and it can be written.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Killed", &key), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    if (Query(key, "v0", &type, &data) == ERROR_SUCCESS) {
      EXPECT_EQ(data.size(), 4001u);
    }
    EXPECT_EQ(SetDword(key, "after", (DWORD)round), ERROR_SUCCESS);
    RegCloseKey(key);
  }
}

}  // namespace
