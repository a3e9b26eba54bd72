// The JSON answer of the query calls: one object per row, each output
// column a member named by the column, in byte order of the names. A
// Missing value has no member, a float that is not finite is null, an
// entity id is "{collection}:{sequence}", and of two columns of one name the
// later one's value is kept. The text is written straight from the row
// values, as the system's JSON writer writes the same objects.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "capi/api/sql_answer.h"

namespace dravino::capi::api {

// Where each member of a row's object comes from, worked out once for a
// list of column names.
class AnswerShape {
 public:
  explicit AnswerShape(std::span<const std::string> columns);

  // Appends the row's object. Takes as many columns as both the row and
  // the names hold.
  void append_row(std::string& out, std::span<const lang::value::RowValue> row) const;

  // The same over values held elsewhere: `width` values, `missing(c)`
  // whether column c's value is Missing, `append(out, c)` writing any other
  // as append_answer_value does.
  template <typename Missing, typename Append>
  void append_object(std::string& out, size_t width, Missing&& missing, Append&& append) const {
    if (width < columns_.size()) {
      AnswerShape(columns_.first(width)).append_object(out, width, missing, append);
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const Member& member : members_) {
      // A later column of the same name hides the earlier one even when the
      // later value is Missing.
      if (missing(member.column)) continue;
      if (!first) out.push_back(',');
      first = false;
      out += member.prefix;
      append(out, member.column);
    }
    out.push_back('}');
  }

 private:
  struct Member {
    std::string prefix;  // the name as JSON text, then ':'
    size_t column = 0;   // the last column of that name
  };

  std::span<const std::string> columns_;
  std::vector<Member> members_;  // in byte order of the names
};

// A value other than Missing as its member's JSON text.
void append_answer_value(std::string& out, const lang::value::RowValue& value);

// The rows as one JSON array text, in row order.
std::string rows_answer_text(const SqlAnswer::Rows& rows);

}  // namespace dravino::capi::api
