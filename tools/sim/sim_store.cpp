/*
 * Keeps the simulator's state in one SQLite file and turns passwords into salted PBKDF2 hash
 * strings and checks them. open_state_file locks the file, creates or verifies its schema, and
 * hands the connection to a SqliteStore, which closes it when destroyed. load rebuilds a whole
 * State from the tables and replace writes a whole one; the smaller writes save one change
 * together with the balances or counters that belong to it. Each of these writes goes through
 * transaction, and the insert_ and write_ helpers rely on it to undo their partial work.
 */
#include "sim/sim_store.h"

#include <sqlite3.h>

#include <functional>
#include <vector>

#include "sim/platform/sim_platform.h"

namespace qlsim {
namespace {

// Written to the file's user_version at creation. open_state_file refuses another non-zero value
// and converts nothing, so raising it shuts out existing files.
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 5000;
// Applies to new hashes only: each hash string carries its own count, so this can change without
// invalidating stored passwords. The salt length is likewise taken from the string, but kHashBytes
// and kHashScheme must match it.
constexpr int kPbkdf2Iterations = 100000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr char kHashScheme[] = "pbkdf2-sha256";

// Run in order, once, on an empty database. Names and texts are BLOB columns because bind stores
// strings as raw bytes; a quoted text literal in hand-written SQL would not compare equal to them.
// The position columns keep the order of the vectors they came from, and send_at_ms is the one
// column of submissions that may be NULL.
constexpr const char* kSchema[] = {
    "CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL)",
    "CREATE TABLE accounts(position INTEGER PRIMARY KEY, username BLOB NOT NULL UNIQUE, "
    "password_hash TEXT NOT NULL, credits INTEGER NOT NULL)",
    "CREATE TABLE sender_ids(username BLOB NOT NULL, position INTEGER NOT NULL, "
    "sender_id BLOB NOT NULL, PRIMARY KEY(username, position))",
    "CREATE TABLE vouchers(position INTEGER PRIMARY KEY, id BLOB NOT NULL UNIQUE, "
    "credits INTEGER NOT NULL, claimed INTEGER NOT NULL)",
    "CREATE TABLE submissions(batch_id INTEGER PRIMARY KEY, username BLOB NOT NULL, "
    "kind INTEGER NOT NULL, stop_dup_id INTEGER NOT NULL, sender BLOB NOT NULL, "
    "msg_class INTEGER NOT NULL, submitted_ms INTEGER NOT NULL, send_at_ms INTEGER, "
    "delay_ms INTEGER NOT NULL, credits INTEGER NOT NULL, reply BLOB NOT NULL)",
    "CREATE TABLE recipients(batch_id INTEGER NOT NULL, position INTEGER NOT NULL, "
    "msisdn BLOB NOT NULL, message BLOB NOT NULL, parts INTEGER NOT NULL, "
    "PRIMARY KEY(batch_id, position))",
    "CREATE TABLE inbox(id INTEGER PRIMARY KEY, username BLOB NOT NULL, sender BLOB NOT NULL, "
    "recipient BLOB NOT NULL, text BLOB NOT NULL, received_ms INTEGER NOT NULL, "
    "reply_to INTEGER NOT NULL)",
};
// The tables replace empties before it inserts. A table added to kSchema belongs here too, or its
// old rows would survive a replace.
constexpr const char* kTables[] = {"counters",    "accounts",   "sender_ids", "vouchers",
                                   "submissions", "recipients", "inbox"};

// Drops whatever is finer than a millisecond, so a time can change slightly over a save and load:
// 1,500,700 microseconds is stored as 1500 and comes back as 1,500,000.
int64_t to_ms(Clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

Clock::time_point from_ms(int64_t ms) {
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms)));
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0x0f];
    }
    return out;
}

// Accepts lower-case digits only, as to_hex writes them: "a1" becomes 10 * 16 + 1 = 161. An odd
// length is refused before bytes is touched, but a bad digit leaves bytes holding the pairs
// decoded so far, so use it only after true.
bool from_hex(const std::string& text, std::vector<unsigned char>& bytes) {
    auto value = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = value(text[i]), low = value(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

// Fills exactly kHashBytes bytes, so out must have room for 32.
bool pbkdf2(const std::string& password, const std::vector<unsigned char>& salt, int iterations,
            unsigned char* out) {
    return platform::pbkdf2_sha256(password, salt.data(), salt.size(), iterations, out, kHashBytes);
}

// One prepared statement, finalised when it goes.
class Statement {
  public:
    // On a failed prepare SQLite leaves stmt_ null; ok() reports it and step() then returns
    // SQLITE_ERROR.
    Statement(sqlite3* db, const char* sql) {
        rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    // A copy would finalise the same sqlite3_stmt twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return rc_ == SQLITE_OK; }
    // Indexes count from 1, while the column readers below count from 0. The result of the SQLite
    // call is not kept.
    Statement& bind(int index, int64_t value) {
        sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be passed. The
    // length is given explicitly, so embedded NUL bytes survive, and an empty string is stored as
    // an empty blob, not as NULL, which satisfies the NOT NULL columns.
    Statement& bind(int index, const std::string& value) {
        sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind_null(int index) {
        sqlite3_bind_null(stmt_, index);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return stmt_ == nullptr ? SQLITE_ERROR : sqlite3_step(stmt_); }
    // Runs it to its end and makes it ready for the next values.
    bool run() {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, hence
        // the reset here. Clearing the bindings keeps a value from leaking into the next row if a
        // later caller leaves a parameter unset. A statement that yields a row counts as failed.
        int rc = step();
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        return rc == SQLITE_DONE;
    }
    // Calls `each` on every row; false when a step fails. Ready for new values after.
    bool rows(const std::function<void()>& each) {
        int rc = SQLITE_ERROR;
        // While this loop runs, the callback may read columns of this statement and run other
        // statements, but must not step or reset this one.
        while ((rc = step()) == SQLITE_ROW)
            each();
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        return rc == SQLITE_DONE;
    }
    int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::string text(int column) const {
        // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both read
        // as an empty string. The pointer is valid only until the next step, which is why the
        // bytes are copied out.
        const void* data = sqlite3_column_blob(stmt_, column);
        int size = sqlite3_column_bytes(stmt_, column);
        return data == nullptr
                   ? std::string()
                   : std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

// Owns the connection. Its methods create their statements as locals, so none is left alive when
// the destructor calls sqlite3_close, which would refuse to close with one outstanding.
class SqliteStore : public Store {
  public:
    explicit SqliteStore(sqlite3* db) : db_(db) {}
    ~SqliteStore() override { sqlite3_close(db_); }

    // A newly created file has its tables but no counters rows, and replace writes the counters
    // along with everything else, so a row here tells a saved state from a blank file. A failed
    // query also gives false.
    bool holds_state() const override {
        Statement count(db_, "SELECT count(*) FROM counters");
        return count.ok() && count.step() == SQLITE_ROW && count.integer(0) > 0;
    }

    bool load(State& state, std::string& error) override {
        // The old contents go first, so after a failure state is no longer what the caller passed
        // in.
        state = State{};
        Statement counters(db_, "SELECT name, value FROM counters");
        Statement accounts(
            db_, "SELECT username, password_hash, credits FROM accounts ORDER BY position");
        // Prepared once and run again for each account, as recipients is for each submission; rows
        // resets it between uses.
        Statement senders(db_,
                          "SELECT sender_id FROM sender_ids WHERE username = ? ORDER BY position");
        Statement vouchers(db_, "SELECT id, credits, claimed FROM vouchers ORDER BY position");
        Statement submissions(
            db_,
            "SELECT batch_id, username, kind, stop_dup_id, sender, msg_class, submitted_ms, "
            "send_at_ms, delay_ms, credits, reply FROM submissions ORDER BY batch_id");
        Statement recipients(db_,
                             "SELECT msisdn, message, parts FROM recipients WHERE batch_id = ? "
                             "ORDER BY position");
        Statement inbox(db_,
                        "SELECT id, username, sender, recipient, text, received_ms, reply_to "
                        "FROM inbox ORDER BY id");
        // Other names are skipped, and a counter without a row keeps the value State{} gave it.
        bool ok = counters.rows([&] {
            std::string name = counters.text(0);
            int32_t value = static_cast<int32_t>(counters.integer(1));
            if (name == "next_batch_id")
                state.counters.next_batch_id = value;
            else if (name == "next_message_id")
                state.counters.next_message_id = value;
            else if (name == "next_session_id")
                state.counters.next_session_id = value;
        });
        ok = ok && accounts.rows([&] {
            Account a;
            a.username = accounts.text(0);
            a.password_hash = accounts.text(1);
            // The file holds only the hash, so the password itself cannot be restored.
            a.password_known = false;
            a.credits = accounts.integer(2);
            senders.bind(1, a.username);
            ok = senders.rows([&] { a.sender_ids.push_back(senders.text(0)); }) && ok;
            state.accounts.push_back(std::move(a));
        });
        ok = ok && vouchers.rows([&] {
            state.vouchers.push_back(
                Voucher{vouchers.text(0), vouchers.integer(1), vouchers.integer(2) != 0});
        });
        ok = ok && submissions.rows([&] {
            Submission s;
            s.batch_id = static_cast<int32_t>(submissions.integer(0));
            s.username = submissions.text(1);
            // Mirrors insert_submission, which writes 0 for kSingle and 1 otherwise. A further
            // Kind would need its own number in both places.
            s.kind = submissions.integer(2) == 0 ? Kind::kSingle : Kind::kBatch;
            s.stop_dup_id = static_cast<int32_t>(submissions.integer(3));
            s.sender = submissions.text(4);
            s.msg_class = static_cast<int32_t>(submissions.integer(5));
            s.submitted = from_ms(submissions.integer(6));
            // SQLite reads NULL as integer 0, so without this test a submission with no send time
            // would come back scheduled for the clock's epoch.
            if (!submissions.is_null(7))
                s.send_at = from_ms(submissions.integer(7));
            s.delivery_delay = std::chrono::milliseconds(submissions.integer(8));
            s.credits = submissions.integer(9);
            s.reply = submissions.text(10);
            recipients.bind(1, s.batch_id);
            ok = recipients.rows([&] {
                s.recipients.push_back(Recipient{recipients.text(0), recipients.text(1),
                                                 static_cast<int>(recipients.integer(2))});
            }) && ok;
            state.submissions.push_back(std::move(s));
        });
        ok = ok && inbox.rows([&] {
            InboundMessage m;
            m.id = static_cast<int32_t>(inbox.integer(0));
            m.username = inbox.text(1);
            m.from = inbox.text(2);
            m.to = inbox.text(3);
            m.text = inbox.text(4);
            m.received = from_ms(inbox.integer(5));
            m.reply_to = static_cast<int32_t>(inbox.integer(6));
            state.inbox.push_back(std::move(m));
        });
        if (!ok)
            error = sqlite3_errmsg(db_);
        return ok;
    }

    bool replace(const State& state, std::string& error) override {
        return transaction(error, [&] {
            // Emptying the tables first keeps the new rows from colliding with old keys. Because
            // it happens inside the transaction, a failure further down brings the old rows back.
            for (const char* table : kTables) {
                if (!exec(std::string("DELETE FROM ") + table))
                    return false;
            }
            Statement account(db_,
                              "INSERT INTO accounts(position, username, password_hash, credits) "
                              "VALUES (?, ?, ?, ?)");
            Statement sender(db_,
                             "INSERT INTO sender_ids(username, position, sender_id) "
                             "VALUES (?, ?, ?)");
            // The index becomes the stored position, which load sorts by, so the accounts return
            // in the same order. Two accounts with the same username break the UNIQUE constraint
            // and undo the whole replace.
            for (std::size_t i = 0; i < state.accounts.size(); ++i) {
                const Account& a = state.accounts[i];
                if (!account.bind(1, static_cast<int64_t>(i))
                         .bind(2, a.username)
                         .bind(3, a.password_hash)
                         .bind(4, a.credits)
                         .run()) {
                    return false;
                }
                // Keyed by username and position, so one account may list the same sender id
                // twice.
                for (std::size_t j = 0; j < a.sender_ids.size(); ++j) {
                    if (!sender.bind(1, a.username)
                             .bind(2, static_cast<int64_t>(j))
                             .bind(3, a.sender_ids[j])
                             .run()) {
                        return false;
                    }
                }
            }
            Statement voucher(db_,
                              "INSERT INTO vouchers(position, id, credits, claimed) "
                              "VALUES (?, ?, ?, ?)");
            for (std::size_t i = 0; i < state.vouchers.size(); ++i) {
                const Voucher& v = state.vouchers[i];
                if (!voucher.bind(1, static_cast<int64_t>(i))
                         .bind(2, v.id)
                         .bind(3, v.credits)
                         .bind(4, v.claimed ? 1 : 0)
                         .run()) {
                    return false;
                }
            }
            // Submissions and inbox messages have no position column; load returns them by
            // ascending id, whatever their order here. A repeated id violates the primary key and
            // fails the replace.
            for (const Submission& s : state.submissions) {
                if (!insert_submission(s))
                    return false;
            }
            for (const InboundMessage& m : state.inbox) {
                if (!insert_message(m))
                    return false;
            }
            return write_counters(state.counters);
        });
    }

    bool add_submission(const Submission& submission, const Account& charged,
                        const Counters& counters, std::string& error) override {
        // The submission, the charge and the counters stand or fall together. charged must already
        // hold the balance after the charge, since write_credits stores that figure and subtracts
        // nothing.
        return transaction(error, [&] {
            return insert_submission(submission) && write_credits(charged) &&
                   write_counters(counters);
        });
    }

    bool claim_voucher(const Voucher& voucher, const Account& credited,
                       std::string& error) override {
        // One transaction, so the voucher's flag is not saved without the balance that goes with
        // it. credited carries the new balance, not the amount to add.
        return transaction(error, [&] {
            Statement claim(db_, "UPDATE vouchers SET claimed = ? WHERE id = ?");
            return claim.bind(1, voucher.claimed ? 1 : 0).bind(2, voucher.id).run() &&
                   write_credits(credited);
        });
    }

    bool add_message(const InboundMessage& message, const Counters& counters,
                     std::string& error) override {
        // Saving the counters with the message keeps a reloaded state from having the new message
        // beside the old counters.
        return transaction(error,
                           [&] { return insert_message(message) && write_counters(counters); });
    }

    bool save_counters(const Counters& counters, std::string& error) override {
        return transaction(error, [&] { return write_counters(counters); });
    }

  private:
    bool exec(const std::string& sql) {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // Runs `body` in one transaction: all of it is committed, or none.
    bool transaction(std::string& error, const std::function<bool()>& body) {
        // IMMEDIATE takes the write lock now instead of at the first write, so a lock conflict
        // shows before body has run. SQLite does not nest BEGIN, so body must use the private
        // helpers and not a public method that opens its own transaction.
        if (!exec("BEGIN IMMEDIATE")) {
            error = sqlite3_errmsg(db_);
            return false;
        }
        if (body() && exec("COMMIT"))
            return true;
        // Read before the ROLLBACK, whose own outcome would replace the message. A failed COMMIT
        // comes this way too, so the connection is ready for the next BEGIN.
        error = sqlite3_errmsg(db_);
        exec("ROLLBACK");
        return false;
    }

    // Call it inside transaction: when a recipient fails, the submission row and the earlier
    // recipients are already inserted and only the rollback removes them.
    bool insert_submission(const Submission& s) {
        Statement submission(
            db_,
            "INSERT INTO submissions(batch_id, username, kind, stop_dup_id, sender, msg_class, "
            "submitted_ms, send_at_ms, delay_ms, credits, reply) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        submission.bind(1, s.batch_id)
            .bind(2, s.username)
            .bind(3, s.kind == Kind::kSingle ? 0 : 1)
            .bind(4, s.stop_dup_id)
            .bind(5, s.sender)
            .bind(6, s.msg_class)
            .bind(7, to_ms(s.submitted))
            .bind(9, static_cast<int64_t>(s.delivery_delay.count()))
            .bind(10, s.credits)
            .bind(11, s.reply);
        // Parameter 8 is skipped in the chain above because it depends on send_at; binding out of
        // order is fine as long as it precedes run.
        if (s.send_at)
            submission.bind(8, to_ms(*s.send_at));
        else
            submission.bind_null(8);
        if (!submission.run())
            return false;
        Statement recipient(db_,
                            "INSERT INTO recipients(batch_id, position, msisdn, message, parts) "
                            "VALUES (?, ?, ?, ?, ?)");
        // The key is the batch and the position, not the number, so a batch may hold the same
        // msisdn several times, each with its own message.
        for (std::size_t i = 0; i < s.recipients.size(); ++i) {
            const Recipient& r = s.recipients[i];
            if (!recipient.bind(1, s.batch_id)
                     .bind(2, static_cast<int64_t>(i))
                     .bind(3, r.msisdn)
                     .bind(4, r.message)
                     .bind(5, r.parts)
                     .run()) {
                return false;
            }
        }
        return true;
    }

    // from and to are stored in the columns sender and recipient. An id already in the inbox makes
    // the insert fail.
    bool insert_message(const InboundMessage& m) {
        Statement message(db_,
                          "INSERT INTO inbox(id, username, sender, recipient, text, received_ms, "
                          "reply_to) VALUES (?, ?, ?, ?, ?, ?, ?)");
        return message.bind(1, m.id)
            .bind(2, m.username)
            .bind(3, m.from)
            .bind(4, m.to)
            .bind(5, m.text)
            .bind(6, to_ms(m.received))
            .bind(7, m.reply_to)
            .run();
    }

    // An UPDATE that matches no row still succeeds in SQLite, so the change count is checked as
    // well: an unknown username gives 0 and the surrounding transaction is undone. A row whose
    // balance stays the same still counts as 1.
    bool write_credits(const Account& account) {
        Statement credits(db_, "UPDATE accounts SET credits = ? WHERE username = ?");
        return credits.bind(1, account.credits).bind(2, account.username).run() &&
               sqlite3_changes(db_) == 1;
    }

    bool write_counters(const Counters& counters) {
        // OR REPLACE serves both cases: after replace has emptied the table the rows are new,
        // otherwise they overwrite those of the same name. The names here must match the ones load
        // looks for.
        Statement counter(db_, "INSERT OR REPLACE INTO counters(name, value) VALUES (?, ?)");
        const std::pair<const char*, int32_t> values[] = {
            {"next_batch_id", counters.next_batch_id},
            {"next_message_id", counters.next_message_id},
            {"next_session_id", counters.next_session_id}};
        for (const auto& [name, value] : values) {
            if (!counter.bind(1, std::string(name)).bind(2, value).run())
                return false;
        }
        return true;
    }

    sqlite3* db_;
};

}  // namespace

// Each call draws a new salt, so hashing one password twice gives different strings; compare with
// password_matches, not with ==. The result is the scheme, "$100000$", 32 hex digits of salt, "$"
// and 64 hex digits of hash, 118 characters in all. None of the fields can contain '$', so they
// split cleanly.
std::string hash_password(const std::string& password) {
    std::vector<unsigned char> salt(kSaltBytes);
    unsigned char hash[kHashBytes];
    if (!platform::random_bytes(salt.data(), salt.size()) ||
        !pbkdf2(password, salt, kPbkdf2Iterations, hash)) {
        return std::string();  // matches no password
    }
    return std::string(kHashScheme) + "$" + std::to_string(kPbkdf2Iterations) + "$" +
           to_hex(salt.data(), salt.size()) + "$" + to_hex(hash, sizeof hash);
}

bool password_matches(const std::string& password, const std::string& hash) {
    // scheme$iterations$salt$hash
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Each pass takes the text up to the next '$', and the line after the loop adds what follows
    // the last one. Three separators thus give four fields, and a trailing '$' gives an empty last
    // field.
    for (std::size_t end; (end = hash.find('$', start)) != std::string::npos; start = end + 1)
        fields.push_back(hash.substr(start, end - start));
    fields.push_back(hash.substr(start));
    std::vector<unsigned char> salt, expected;
    // The field count is tested first because the later conditions index into fields. The length
    // of expected matters because the comparison at the end reads kHashBytes bytes from it.
    if (fields.size() != 4 || fields[0] != kHashScheme || !from_hex(fields[2], salt) ||
        !from_hex(fields[3], expected) || expected.size() != kHashBytes) {
        return false;
    }
    // The count comes from the stored string, so a hash made with another kPbkdf2Iterations still
    // verifies. Text that does not start with a number gives 0, which the next test rejects.
    int iterations = std::atoi(fields[1].c_str());
    unsigned char actual[kHashBytes];
    return iterations > 0 && pbkdf2(password, salt, iterations, actual) &&
           platform::equal_in_constant_time(actual, expected.data(), kHashBytes);
}

// Returns a store that owns the connection, or null with error set. A blank file ends up with the
// schema but no counters, so holds_state is false for it.
std::unique_ptr<Store> open_state_file(const std::string& path, std::string& error) {
    // Created for its owner only: it holds the password hashes.
    if (!platform::create_private_file(path, error))
        return nullptr;
    // Without SQLITE_OPEN_CREATE the open depends on the file made just above, so SQLite does not
    // create one with permissions of its own. FULLMUTEX serialises single SQLite calls, not a
    // BEGIN to COMMIT sequence, so threads sharing the store must take turns for whole operations.
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // SQLite usually returns a handle even when opening fails, and it has to be closed; closing
    // null does nothing. The reason is copied into why before the close, which would invalidate
    // sqlite3_errmsg's text. Closing also rolls back a transaction that is still open, so the
    // failures after BEGIN need no ROLLBACK of their own.
    auto fail = [&](const std::string& why) -> std::unique_ptr<Store> {
        error = path + ": " + why;
        sqlite3_close(db);
        return nullptr;
    };
    if (rc != SQLITE_OK)
        return fail(db == nullptr ? sqlite3_errstr(rc) : sqlite3_errmsg(db));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    auto exec = [&](const std::string& sql) {
        return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    // One simulator at a time: the exclusive lock is held from the first write on.
    if (!exec("PRAGMA locking_mode = EXCLUSIVE") || !exec("PRAGMA journal_mode = WAL") ||
        !exec("PRAGMA synchronous = FULL")) {
        std::string why = sqlite3_errmsg(db);
        return fail(sqlite3_errcode(db) == SQLITE_BUSY ? "in use by another qlgate-sim" : why);
    }
    // Done even when the schema already exists: taking the write lock is what claims the file, and
    // exclusive locking mode keeps it after the COMMIT until the connection closes. It also makes
    // schema creation all or nothing.
    if (!exec("BEGIN IMMEDIATE")) {
        return fail(sqlite3_errcode(db) == SQLITE_BUSY ? "in use by another qlgate-sim"
                                                       : sqlite3_errmsg(db));
    }
    // -1 stands for "could not be read". It fits neither accepted case below, so such a file is
    // refused.
    int version = -1;
    int tables = -1;
    {
        // The enclosing braces finalise both statements before a later failure can close db, which
        // sqlite3_close would refuse while they exist.
        Statement user_version(db, "PRAGMA user_version");
        if (user_version.step() == SQLITE_ROW)
            version = static_cast<int>(user_version.integer(0));
        Statement count(db, "SELECT count(*) FROM sqlite_master");
        if (count.step() == SQLITE_ROW)
            tables = static_cast<int>(count.integer(0));
    }
    // Version 0 alone is not enough, as it is SQLite's default for any database: version 0 with no
    // tables is a blank file and gets the schema, version 0 with three tables is someone else's
    // and is refused, and version 1 goes straight to the COMMIT.
    if (version == 0 && tables == 0) {
        for (const char* sql : kSchema) {
            if (!exec(sql))
                return fail(sqlite3_errmsg(db));
        }
        // user_version is part of the transaction, so the tables and the version number that
        // vouches for them appear together.
        if (!exec("PRAGMA user_version = " + std::to_string(kSchemaVersion)))
            return fail(sqlite3_errmsg(db));
    } else if (version != kSchemaVersion) {
        exec("ROLLBACK");
        return fail("not a qlgate-sim state file (or one of another version)");
    }
    if (!exec("COMMIT"))
        return fail(sqlite3_errmsg(db));
    // From here the store closes db; fail must not be called after this point.
    return std::make_unique<SqliteStore>(db);
}

}  // namespace qlsim
