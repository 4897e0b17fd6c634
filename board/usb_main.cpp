// usblab-usb: runs a command with the user's shared simulated board as a USB
// device on an emulated bus (platform/usb_face.h), so that any USB program
// (lsusb, libusb or pyusb programs, fxload, the kit's tools with
// USBLAB_BOARD=usb) drives it as it would a board on the desk.
//   usblab-usb [--] [COMMAND [ARGS...]]    (a shell when no command is given)
// It must run under umockdev's preload library; ./usblab usb -- COMMAND sees to
// that. Its exit status is the command's.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/board_link.h"
#include "platform/usb_face.h"

namespace {

// How often the board is asked whether it is still plugged in, and, while
// transfers are in flight, how often they are tried again.
constexpr int kProbeMs = 200;
constexpr int kRetryMs = 10;

std::filesystem::path BoardProgram() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("usblab-board") : self.parent_path() / "usblab-board";
}

void Tell(const usblab::UsbFace& face) {
  std::fprintf(stderr, "usblab: the simulated board is %s (bus 1, device %d)\n", face.Node().c_str(),
               face.DeviceNumber());
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (first < argc && std::string(argv[first]) == "--") ++first;
  std::vector<char*> command(argv + first, argv + argc);
  const char* shell = std::getenv("SHELL");
  if (command.empty()) command.push_back(const_cast<char*>(shell && *shell ? shell : "/bin/sh"));
  command.push_back(nullptr);

  if (const auto why = usblab::UsbFace::Unavailable(); !why.empty()) {
    std::fprintf(stderr, "usblab-usb: %s; start it as ./usblab usb -- COMMAND\n", why.c_str());
    return 1;
  }
  auto port = std::make_shared<usblab::BoardProcessPort>(BoardProgram());
  int devnum = 2;
  auto face = std::make_unique<usblab::UsbFace>(port, devnum);
  if (!face->Plugged()) return 1;
  Tell(*face);

  // The command gets umockdev's preload library and no other this program
  // was started with (a sanitizer's runtime in the kit's tests).
  if (const char* preload = std::getenv("LD_PRELOAD"))
    ::setenv("LD_PRELOAD", usblab::PreloadLibraries(preload, true).c_str(), 1);
  // umockdev's preload library yields (usleep(0)) after each request a
  // program makes of the node; with the default 50 us timer slack that yield
  // sleeps 50 us, a request's whole cost again. The command inherits a slack
  // of 1 ns, across its exec too.
  if (::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) != 0) std::perror("usblab-usb: timer slack");
  // A caller that ignores SIGCHLD would have the command reaped unseen, and
  // its status lost: this waits for it itself.
  ::signal(SIGCHLD, SIG_DFL);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execvp(command[0], command.data());
    std::perror(command[0]);
    ::_exit(127);
  }
  if (child < 0) {
    std::perror("usblab-usb: fork");
    return 1;
  }
  ::signal(SIGINT, SIG_IGN);  // the command gets the terminal's Ctrl+C, this waits for it
  // Devices unplugged before: their nodes may still be open in the command,
  // and answer ENODEV there until it ends.
  std::vector<std::unique_ptr<usblab::UsbFace>> unplugged;
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended < 0 && errno == ECHILD) return 1;  // gone unseen: its status is lost
    if (ended == child) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    ::poll(nullptr, 0, face->Pending() ? kRetryMs : kProbeMs);
    if (!face->Plugged() || !face->Probe()) {
      // Unplugged (the board reset, its firmware re-enumerating it, or its
      // process gone): the node goes, and the board comes back as the next
      // device on the bus, as a replugged one does.
      const bool was = face->Plugged();
      if (was) std::fprintf(stderr, "usblab: the simulated board was unplugged from %s\n", face->Node().c_str());
      face->Unplug();
      if (port->Connect() == ERROR_SUCCESS) {
        if (was) unplugged.push_back(std::move(face));
        face = std::make_unique<usblab::UsbFace>(port, was ? ++devnum : devnum);
        if (face->Plugged()) Tell(*face);
      }
    }
  }
}
