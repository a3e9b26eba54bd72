// The records of the statements a client driver sends around its queries:
// SHOW, the SELECT of server values and constants, and the client settings
// this engine reports as constants (CLIENT_SETTINGS, read by SHOW and by
// current_setting()).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lang/front/statement.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::sql {

struct ShowKind {
  struct Tables {
    bool operator==(const Tables&) const = default;
  };
  struct Indexes {
    std::optional<std::string> table;  // stored form
    bool operator==(const Indexes&) const = default;
  };
  struct Edges {
    bool operator==(const Edges&) const = default;
  };
  struct TableDefinition {
    std::string table;  // stored form
    bool operator==(const TableDefinition&) const = default;
  };
  // The canonical name of a client setting, or one word as written (which
  // the compiler reads as a collection name).
  struct Name {
    std::string name;
    bool operator==(const Name&) const = default;
  };

  std::variant<Tables, Indexes, Edges, TableDefinition, Name> value;
  bool operator==(const ShowKind&) const = default;
};

// One item of a SELECT without FROM.
struct FromlessItem {
  struct Version {
    bool operator==(const Version&) const = default;
  };
  struct DbVersion {
    bool operator==(const DbVersion&) const = default;
  };
  struct CurrentSchema {
    bool operator==(const CurrentSchema&) const = default;
  };
  struct CurrentDatabase {
    bool operator==(const CurrentDatabase&) const = default;
  };
  struct CurrentUser {
    bool operator==(const CurrentUser&) const = default;
  };
  struct BackendPid {
    bool operator==(const BackendPid&) const = default;
  };
  struct CurrentSetting {
    std::string name;
    bool operator==(const CurrentSetting&) const = default;
  };
  struct PostgisVersion {
    bool operator==(const PostgisVersion&) const = default;
  };
  struct Value {
    Operand value;
    bool operator==(const Value&) const = default;
  };
  struct Equals {
    Operand left;
    Operand right;
    bool operator==(const Equals&) const = default;
  };

  std::variant<Version, DbVersion, CurrentSchema, CurrentDatabase, CurrentUser, BackendPid, CurrentSetting,
               PostgisVersion, Value, Equals>
      value;
  bool operator==(const FromlessItem&) const = default;
};

struct FromlessSelect {
  struct Item {
    FromlessItem item;
    std::optional<std::string> alias;
    bool operator==(const Item&) const = default;
  };
  std::vector<Item> items;
  bool operator==(const FromlessSelect&) const = default;
};

struct ClientSetting {
  std::string_view name;   // lower case with underscores
  std::string_view value;  // what SHOW answers
};

extern const std::array<ClientSetting, 18> CLIENT_SETTINGS;

// The row whose name equals `name` once ASCII case, spaces and underscores
// are set aside on both sides: `TimeZone`, `time_zone` and `TIME ZONE` all
// find timezone.
std::optional<ClientSetting> client_setting(std::string_view name);

// --- Grammar (session_parse.cpp).
// BEGIN, START, COMMIT, END, ROLLBACK, ABORT; SAVEPOINT and RELEASE, which
// are refused.
LangResult<front::Statement> transaction(front::Parser& p);
LangResult<front::Statement> set(front::Parser& p);          // SET, RESET
LangResult<front::Statement> show(front::Parser& p);         // the cursor on SHOW
// The tokens up to `;` or the end, each as describe_token, joined by one space.
std::string rest_of_statement_text(front::Parser& p);
// SELECT of server values and constants; nothing, with the parser as it
// was, when the statement is not of that form.
std::optional<front::Statement> select_without_from(front::Parser& p);

}  // namespace dravino::lang::sql
