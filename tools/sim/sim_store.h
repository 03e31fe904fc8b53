// The simulator's state in an SQLite file (--state FILE): accounts,
// vouchers, submissions and inbox survive a restart; each change is
// committed before its reply goes out.
#ifndef QLGATE_SIM_STORE_H
#define QLGATE_SIM_STORE_H

#include <memory>
#include <string>

#include "sim/sim_model.h"

namespace qlsim {

// Opens (or creates, readable by its owner only) the state file and takes it
// for this process alone; null with the reason when it cannot, or when the
// file is no qlgate-sim state.
std::unique_ptr<Store> open_state_file(const std::string& path, std::string& error);

}  // namespace qlsim

#endif
