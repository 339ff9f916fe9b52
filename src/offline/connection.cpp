#include <sqlite3.h>

#include "offline/store.hpp"

namespace tk::offline {

Connection::~Connection() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

}  // namespace tk::offline
