// "plugin:process|…": the pages end or restart the application.
//   exit {code}  ends the process with that status (0 when absent)
//   restart      starts the program again in place of this process; rejects
//                with the reason when it cannot, and this process carries on
#pragma once

#include "shell/plugin.h"

namespace shell {

class ProcessPlugin : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  void start(App& app) override { app_ = &app; }
  bool invoke(std::string_view command, Invocation& invocation) override;

 private:
  App* app_ = nullptr;
};

}  // namespace shell
