// The status page at /: accounts, submissions with their states and the
// inbox; for a loopback viewer also the controls (inject, faults, reset) and
// the request log. Its forms post to the /sim/ paths that scripts use.
#ifndef QLGATE_SIM_PAGE_H
#define QLGATE_SIM_PAGE_H

#include <optional>
#include <string>
#include <vector>

#include "sim/sim_faults.h"
#include "sim/sim_model.h"

namespace qlsim {

// The query parameter that carries a control form's answer back to the page.
constexpr char kFieldAnswer[] = "answer";

struct PageControls {
    Faults faults;                 // as they stand
    std::vector<std::string> log;  // the request log's last lines, newest first
    std::string answer;            // the last control form's answer, or ""
};

// Every text from a caller is escaped.
std::string render_status_page(const Gateway& gateway, const std::optional<PageControls>& controls);

}  // namespace qlsim

#endif
