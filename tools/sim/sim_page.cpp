/*
 * Builds the status page as one HTML string from a single snapshot of the gateway.
 * render_status_page runs the write_ functions in page order on one shared stream, so each appends
 * its section where the last one ended. With PageControls given, it adds the last answer, the
 * forms and the request log; without them the page only shows state. Each form posts to a control
 * path with a hidden marker, on which the server redirects back to this page with the answer in
 * the query.
 */
#include "sim/sim_page.h"

#include <sstream>

#include "qlgate32_tools.h"
#include "sim/sim_server.h"

namespace qlsim {
namespace {

// The page's texts: the XML entities serve HTML as well.
std::string html_escape(const std::string& text) {
    return qlgate::xml_escape(text);
}

// The .s classes pair with the "s" plus status number that write_submissions puts on the state
// cell: status 11 gets class s11 and shows green. A status not listed here keeps the default
// colour.
const char kStyle[] =
    "body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse;margin-bottom:"
    "1.5em}td,th{border:1px solid #bbb;padding:.25em .6em;text-align:left}"
    "th{background:#eee}.s11{color:#070}.s50,.s53,.s70{color:#a00}";
// The control page reloads as the plain one does, but not while a field of
// one of its forms is being filled in.
const char kReloadScript[] =
    "<script>setInterval(function(){var e=document.activeElement;"
    "if(!e||!e.form)location.reload();},2000);</script>";

// Leaves the body element open for the sections that follow; render_status_page closes it. Exactly
// one of the two reload methods is written: the meta refresh would discard a half-filled form, so
// it is left out when there are controls.
void write_head(std::ostringstream& page, const Gateway::Snapshot& snap, bool controls) {
    page << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
         << (controls ? "" : "<meta http-equiv=\"refresh\" content=\"2\">")
         << "<title>qlgate-sim</title><style>" << kStyle << (controls ? "form{margin:0}" : "")
         << "</style>" << (controls ? kReloadScript : "")
         << "</head><body>\n"
            "<h1>qlgate-sim</h1>\n<p>Local gateway simulator. Delivery takes "
         << snap.delivery_delay.count() << " ms. Numbers ending in ";
    for (const Outcome& outcome : kOutcomes) {
        // An entry with an empty suffix has no digits to show, so it is skipped.
        if (*outcome.suffix != '\0')
            page << outcome.suffix << ": " << outcome.name << "; ";
    }
    page << "others: delivered.</p>\n";
}

void write_accounts(std::ostringstream& page, const Gateway::Snapshot& snap) {
    page << "<h2>Accounts</h2>\n<table><tr><th>Account</th><th>Credits</th><th>Sender "
            "IDs</th></tr>\n";
    for (const Account& a : snap.accounts) {
        std::string ids;
        // The separator goes in front of each ID but the first: A and B give "A, B".
        for (const std::string& id : a.sender_ids)
            ids += (ids.empty() ? "" : ", ") + id;
        page << "<tr><td>" << html_escape(a.username) << "</td><td>" << a.credits << "</td><td>"
             << html_escape(ids) << "</td></tr>\n";
    }
    page << "</table>\n";
}

// Needs the gateway besides the snapshot, because a recipient's state is worked out for a given
// time and not read from the snapshot.
void write_submissions(std::ostringstream& page, const Gateway& gateway,
                       const Gateway::Snapshot& snap) {
    // Taken once, so that all rows show their states at the same moment.
    Clock::time_point now = Clock::now();
    page << "<h2>Submissions (" << snap.submissions.size()
         << ")</h2>\n<table><tr><th>Batch</th>"
            "<th>Account</th><th>Kind</th><th>Submitted</th><th>Send at</th><th>Sender</th>"
            "<th>Recipient</th><th>Message</th><th>Parts</th><th>State</th></tr>\n";
    // Walks the snapshot backwards, so its last submission comes first. Each recipient gets a row:
    // a submission to three numbers fills three rows but counts once in the heading.
    for (auto it = snap.submissions.rbegin(); it != snap.submissions.rend(); ++it) {
        const Submission& s = *it;
        for (const Recipient& r : s.recipients) {
            RecipientState state = gateway.state_of(s, r, now);
            page << "<tr><td>" << s.batch_id << "</td><td>" << html_escape(s.username)
                 << "</td><td>" << (s.kind == Kind::kSingle ? "single" : "batch") << "</td><td>"
                 << format_local_time(s.submitted) << "</td><td>"
                 << (s.send_at ? format_local_time(*s.send_at) : "") << "</td><td>"
                 << html_escape(s.sender.empty() ? "(repliable)" : s.sender) << "</td><td>"
                 << html_escape(r.msisdn) << "</td><td>" << html_escape(r.message) << "</td><td>"
                 << r.parts << "</td><td class=\"s" << state.status << "\">" << state.status << " "
                 << html_escape(qlgate::status_text(state.status)) << "</td></tr>\n";
        }
    }
    page << "</table>\n";
}

void write_inbox(std::ostringstream& page, const Gateway::Snapshot& snap) {
    page << "<h2>Inbox (" << snap.inbox.size()
         << ")</h2>\n<table><tr><th>Id</th><th>Account</th>"
            "<th>From</th><th>To</th><th>Received</th><th>Reply to</th><th>Text</th></tr>\n";
    for (const InboundMessage& m : snap.inbox) {
        page << "<tr><td>" << m.id << "</td><td>" << html_escape(m.username) << "</td><td>"
             << html_escape(m.from) << "</td><td>" << html_escape(m.to) << "</td><td>"
             << format_local_time(m.received) << "</td><td>" << m.reply_to << "</td><td>"
             << html_escape(m.text) << "</td></tr>\n";
    }
    page << "</table>\n";
}

// Both parts are escaped, so a quote in a fault's value cannot end the attribute early.
std::string hidden(const std::string& name, const std::string& value) {
    return "<input type=\"hidden\" name=\"" + html_escape(name) + "\" value=\"" +
           html_escape(value) + "\">";
}

// A form that posts to one of the control paths and comes back to the page.
std::string form_start(const char* path, const std::string& id) {
    // The path and id go in unescaped, so callers pass fixed names only. The form is left open:
    // the caller adds its fields, a button and the closing tag.
    return "<form method=\"post\" action=\"" + std::string(path) + "\" id=\"" + id + "\">" +
           hidden(kFieldFromPage, "1");
}

void write_inject(std::ostringstream& page, const Gateway::Snapshot& snap) {
    // The same account that SimServer::inject falls back to when the field is sent empty.
    std::string user = snap.accounts.empty() ? "" : snap.accounts.front().username;
    page << "<h2>Inject an inbound message</h2>\n"
         << form_start(kPathInject, "inject") << "<label>Account <input name=\"username\" value=\""
         << html_escape(user)
         << "\"></label> <label>From <input name=\"from\"></label> <label>To <input "
            "name=\"to\" placeholder=\""
         << kDefaultInboundAddress
         << "\"></label> <label>Text <input name=\"text\" size=\"40\"></label> "
            "<button type=\"submit\">Inject</button></form>\n";
}

// One form per fault and per button: POST /sim/faults replaces them all, so
// each form carries the others as they stand.
std::string fault_form(const Faults& faults, const FaultField& changed, const char* id_prefix,
                       const std::string& value, const std::string& input) {
    std::string form = form_start(kPathFaults, id_prefix + std::string(changed.field));
    for (const FaultField& f : fault_fields()) {
        // Compares addresses, not names: changed must be the very element of fault_fields(), since
        // a copy would send its field twice.
        if (&f != &changed)
            form += hidden(f.field, fault_value(faults, f));
    }
    // Without a visible input the value travels hidden: "1" to set a flag, "" to clear a fault.
    // With an input, value goes unused and the typed text is sent.
    if (input.empty())
        form += hidden(changed.field, value);
    // The prefix's first letter picks the label: "set-" gives Set, "clear-" gives Clear.
    return form + input + "<button type=\"submit\">" + (*id_prefix == 's' ? "Set" : "Clear") +
           "</button></form>";
}

void write_faults(std::ostringstream& page, const Faults& faults) {
    page << "<h2>Faults (" << (faults.any() ? "on" : "off")
         << ")</h2>\n<table><tr><th>Field</th><th>Option</th><th>What it does</th><th>Now</th>"
            "<th></th><th></th></tr>\n";
    for (const FaultField& f : fault_fields()) {
        std::string now = fault_value(faults, f);
        // A fault without an argument is a flag: its Set button needs no text field.
        bool is_flag = *f.argument == '\0';
        std::string input = is_flag ? ""
                                    : "<input name=\"" + std::string(f.field) + "\" value=\"" +
                                          html_escape(now) + "\" size=\"8\"> ";
        page << "<tr><td>" << f.field << "</td><td>" << f.option << (is_flag ? "" : " ")
             << f.argument << "</td><td>" << html_escape(f.help) << "</td><td id=\"now-" << f.field
             << "\">" << html_escape(now) << "</td><td>"
             << fault_form(faults, f, "set-", "1", input) << "</td><td>"
             << fault_form(faults, f, "clear-", "", "") << "</td></tr>\n";
    }
    // This form carries no fault fields, and as a post replaces the whole set, none stays on.
    page << "</table>\n"
         << form_start(kPathFaults, "clear-faults")
         << "<button type=\"submit\">Clear every fault</button></form>\n";
}

void write_controls(std::ostringstream& page, const Gateway::Snapshot& snap,
                    const PageControls& controls) {
    write_inject(page, snap);
    write_faults(page, controls.faults);
    page << "<h2>Reset</h2>\n<p>Back to the accounts, vouchers, messages and faults of the "
            "command line.</p>\n"
         << form_start(kPathReset, "reset") << "<button type=\"submit\">Reset</button></form>\n";
    // Views of this page are kept out of the log by SimServer::finish; otherwise the reload every
    // two seconds would push the other requests out of its limited lines.
    page << "<h2>Request log</h2>\n<pre id=\"log\">";
    for (const std::string& line : controls.log)
        page << html_escape(line) << "\n";
    page << "</pre>\n";
}

}  // namespace

std::string render_status_page(const Gateway& gateway,
                               const std::optional<PageControls>& controls) {
    // One copy serves all sections, so the accounts, submissions and inbox belong to the same
    // moment.
    Gateway::Snapshot snap = gateway.snapshot();
    std::ostringstream page;
    write_head(page, snap, controls.has_value());
    // The answer comes from the address's query, so it stays through reloads and could be any
    // text, hence the escaping.
    if (controls && !controls->answer.empty())
        page << "<p>Answer: <code id=\"answer\">" << html_escape(controls->answer)
             << "</code></p>\n";
    write_accounts(page, snap);
    write_submissions(page, gateway, snap);
    write_inbox(page, snap);
    if (controls)
        write_controls(page, snap, *controls);
    page << "</body></html>\n";
    return page.str();
}

}  // namespace qlsim
