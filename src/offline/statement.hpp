#pragma once
// A prepared statement with bound parameters. Values reach SQL only through bind_*; no statement text is
// ever built from data. The statement is the connection's kept one of its text (prepared at its first
// use), handed back reset and unbound when this object goes.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "offline/store.hpp"

namespace tk::offline {

class Statement {
public:
    Statement(Connection& conn, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // False when the statement could not be prepared or a bind failed; step() then fails too.
    bool ok() const { return stmt_ != nullptr && ok_; }

    // Parameters are numbered from 1, as ?1, ?2 ...
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    // As bind(text) without a copy: SQLite reads the text where it is, so it must stay as it is until the
    // statement is reset or the parameter bound again.
    Statement& bind_in_place(int index, std::string_view text);

    // SQLITE_ROW, SQLITE_DONE or an error code (the preparation's own when it failed).
    int step();
    // True when the statement ran to its end.
    bool run() { return step() == SQLITE_DONE; }

    // The number of parameters the statement text names (the highest ?N); 0 when it did not prepare.
    int parameter_count() const;

    // Ready to run again with new parameters.
    void reset();

    // Column of the current row; nullopt for a NULL.
    std::optional<std::string> text(int column) const;
    std::int64_t integer(int column) const;
    // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL ... of the current row's column.
    int column_type(int column) const;

private:
    Statement& bind_text(int index, std::string_view text, void (*lifetime)(void*));

    Connection& conn_;
    sqlite3_stmt* stmt_ = nullptr;
    int prepare_rc_ = SQLITE_OK;
    bool ok_ = true;
};

}  // namespace tk::offline
