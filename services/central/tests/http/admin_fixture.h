// A central seeded with two companies for the panel tests: company A with an owner, an admin, a
// viewer, a member with a machine, a metered key and tasks, and people kept to be removed;
// company B with one person, machine and key; the service owner; a model catalogue.
#pragma once

#include <map>

#include "central_process.h"

namespace k27::test {

class AdminTest : public CentralTest {
 protected:
  void SetUp() override;

  // Every file of the data folder, concatenated, to look for secrets in clear.
  std::string stored_bytes();
  HttpReply as(const std::string& role, const std::string& method, const std::string& target,
               const json& body = nullptr) {
    return central->call(method, target, body, sessions.at(role));
  }

  json made;
  std::string org_a, org_b;
  std::string member, member_key, member_machine;  // company A
  std::string other_person, other_key, other_machine;  // company B
  std::map<std::string, std::string> doomed;  // role → a person of A that role may remove
  std::map<std::string, std::string> teammates;  // role → a viewer of A, not signed in, that role may manage
  std::map<std::string, std::string> sessions;  // role → session token
};

}  // namespace k27::test
