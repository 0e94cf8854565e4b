// The demo database: a "customer" table of invented sample rows.
//
// CreateDemoDatabase writes a new database file at Path holding one table,
// "customer", with Rows rows drawn from a fixed seed (the same file content
// for the same arguments): a customer number (auto-increment, the primary
// index), company, contact, street, city, country, phone, credit limit, the
// date of the last invoice and a memo note (null for some rows), with an
// index on the company. Every name in it is made up from word lists here.
#pragma once

#include <cstdint>
#include <string>

namespace qvt {

struct TQVTDemoDatabaseOptions {
  int32_t Rows = 1000;
  uint32_t Seed = 1;
};

// Raises when Path exists (the caller removes an old file first) or when the
// engine refuses a step.
void CreateDemoDatabase(const std::string& Path,
                        const TQVTDemoDatabaseOptions& Options = TQVTDemoDatabaseOptions());

}  // namespace qvt
