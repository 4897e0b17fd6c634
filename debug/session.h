// A debugging session on the user's shared board: the board process's
// debugger connection (one session at a time) and, for loading a program, the
// EZ-USB board as any program reaches it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace debug {

// The 8051 as the board process tells it.
struct CpuState {
  std::string state;  // halted, running, held, stopped
  std::uint16_t pc = 0;
  std::map<std::string, std::uint32_t> registers;  // a, b, psw, sp, dptr, bank, r0..r7
};

class Session {
 public:
  // Connects (starting the board process where none runs, with `boardProgram`);
  // `why` says why not when Open fails.
  bool Open(const std::filesystem::path& boardProgram, std::string& why);
  ~Session();

  bool Halt();
  bool Run();
  // Instructions of a halted 8051: how many ran.
  std::uint32_t StepInstructions(std::uint32_t count);
  bool SetBreakpoint(std::uint16_t address);
  bool ClearBreakpoint(std::uint16_t address);
  bool ClearBreakpoints();
  // Memory by space: 'C' code, 'X' external, 'D' direct, 'I' internal indirect.
  bool Read(char space, std::uint16_t address, std::uint16_t count, std::vector<std::uint8_t>& out);
  bool Write(char space, std::uint16_t address, const std::vector<std::uint8_t>& bytes);
  CpuState State();
  // Waits until the 8051 is no longer running (a breakpoint, held, stopped),
  // or halts it once Interrupt was called (Ctrl-C) since ClearInterrupt.
  CpuState AwaitStop();
  static void Interrupt();  // safe in a signal handler
  static void ClearInterrupt();  // a new command: a Ctrl-C at the prompt is forgotten
  // Whether the last AwaitStop halted the program for Ctrl-C; told once.
  bool TakeInterrupted() { return std::exchange(interruptedLast_, false); }
  // Holds the 8051, loads the image's bytes at their addresses and releases
  // it: the program starts from 0. False with `why` set when it fails.
  bool LoadAndStart(const std::filesystem::path& ihx, std::string& why);

 private:
  bool Ask(int kind, std::uint16_t value, char space, std::uint16_t length, std::uint32_t flags,
           const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>* out = nullptr,
           std::uint32_t* value_out = nullptr);
  int fd_ = -1;
  std::filesystem::path boardProgram_;
  bool interruptedLast_ = false;
};

}  // namespace debug
