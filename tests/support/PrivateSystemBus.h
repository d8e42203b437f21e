#pragma once
// A bus daemon of the test's own standing in for the machine's system bus: it listens in a
// temporary folder and DBUS_SYSTEM_BUS_ADDRESS names it while the object lives (programs the
// test starts inherit it). Its policy is either open (anyone may own any name and call anyone)
// or that of a Debian 12 system bus: the rules of Debian's system.conf, with the holes that
// logind's own bus policy punches for the login manager, which root may be (the test's own
// account, whose stand-in plays it); every user may connect.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/EnvScope.h"

extern char** environ;

class PrivateSystemBus
{
public:
    enum class Policy { kOpen, kDebianSystem };

    explicit PrivateSystemBus(Policy policy = Policy::kOpen)
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zyr-bus-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            return;
        folder_ = tmpl;
        // Other users reach the socket as they reach the machine's.
        if (policy == Policy::kDebianSystem)
            chmod(folder_.c_str(), 0755);
        const std::string config = folder_ + "/bus.conf";
        std::ofstream(config) << "<busconfig>\n  <type>system</type>\n  <listen>unix:path=" << folder_
                              << "/socket</listen>\n  <auth>EXTERNAL</auth>\n"
                              << (policy == Policy::kOpen ? kOpenPolicy : DebianSystemPolicy())
                              << "</busconfig>\n";
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Not the test's own output: a daemon left behind by a killed test never holds it open.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string configArg = "--config-file=" + config;
        char* argv[] = {const_cast<char*>("dbus-daemon"),       const_cast<char*>(configArg.c_str()),
                        const_cast<char*>("--nofork"),          const_cast<char*>("--nopidfile"),
                        const_cast<char*>("--print-address=1"), nullptr};
        if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        address_ = ReadLine(out[0]);
        close(out[0]);
        if (!address_.empty())
            env_.emplace("DBUS_SYSTEM_BUS_ADDRESS", address_);
    }
    ~PrivateSystemBus()
    {
        env_.reset();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool Running() const { return !address_.empty(); }
    const std::string& Address() const { return address_; }

private:
    static constexpr const char* kOpenPolicy = "  <policy context=\"default\">\n"
                                               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                                               "  </policy>\n";
    // /usr/share/dbus-1/system.conf of Debian 12 (dbus 1.14), then the rules of logind's
    // org.freedesktop.login1.conf for what the programs ask of the login manager; the account
    // that may own its name is filled in by DebianSystemPolicy.
    static constexpr const char* kDebianSystemPolicy = R"(
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus" />
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Containers1"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"
          send_member="UpdateActivationEnvironment"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Debug.Stats"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.systemd1.Activator"/>
  </policy>
  <policy user="root">
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.systemd1.Activator"/>
  </policy>
  <policy user="root">
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Monitoring"/>
  </policy>
  <policy user="root">
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Debug.Stats"/>
  </policy>
  <policy user="@LOGIN_MANAGER@">
    <allow own="org.freedesktop.login1"/>
    <allow send_destination="org.freedesktop.login1"/>
    <allow receive_sender="org.freedesktop.login1"/>
  </policy>
  <policy context="default">
    <deny send_destination="org.freedesktop.login1"/>
    <allow send_destination="org.freedesktop.login1" send_interface="org.freedesktop.DBus.Properties"
           send_member="Get"/>
    <allow send_destination="org.freedesktop.login1" send_interface="org.freedesktop.login1.Manager"
           send_member="GetSession"/>
    <allow send_destination="org.freedesktop.login1" send_interface="org.freedesktop.login1.Manager"
           send_member="GetSessionByPID"/>
    <allow send_destination="org.freedesktop.login1" send_interface="org.freedesktop.login1.Manager"
           send_member="Inhibit"/>
  </policy>
)";

    // The stand-in login manager runs as the test's own account, which takes root's place in
    // the rules for the login manager's name; under root they are the machine's as they stand.
    static std::string DebianSystemPolicy()
    {
        std::string policy = kDebianSystemPolicy;
        const passwd* self = getpwuid(geteuid());
        const std::string account = self ? self->pw_name : std::to_string(geteuid());
        const std::string placeholder = "@LOGIN_MANAGER@";
        for (size_t at = policy.find(placeholder); at != std::string::npos; at = policy.find(placeholder, at))
            policy.replace(at, placeholder.size(), account);
        return policy;
    }

    // The address line the daemon prints once it listens; empty after 10 s without one.
    static std::string ReadLine(int fd)
    {
        std::string line;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            char c = 0;
            if (poll(&p, 1, 10000) <= 0 || read(fd, &c, 1) != 1)
                return {};
            if (c == '\n')
                return line;
            line += c;
        }
    }

    std::string folder_;
    pid_t pid_ = -1;
    std::string address_;
    std::optional<EnvScope> env_;
};
