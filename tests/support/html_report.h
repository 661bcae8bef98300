// The head of every HTML report, up to and including "<body>", as the
// report writer and the command line must write it.
#pragma once

#include <string>

namespace sizemole::testing {

inline const std::string kHtmlReportHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>sizemole - biggest files</title>
<style>
body { font-family: Consolas, "Cascadia Mono", monospace; margin: 1.5rem;
       background: #f6f6f6; color: #1a1a1a; }
h1 { font-size: 1.2rem; }
p.meta { color: #555; font-size: .85rem; }
table { border-collapse: collapse; width: 100%; background: #fff;
        border: 1px solid #ccc; }
td { padding: .3rem .6rem; border-bottom: 1px solid #e5e5e5;
     font-size: .9rem; }
td.size { text-align: right; white-space: nowrap; font-weight: 600;
          width: 8em; }
td.path { overflow-wrap: anywhere; }
td.path a { color: inherit; text-decoration: none; }
td.path a:hover { text-decoration: underline; color: #0463ca; }
tr:hover td { background: #eef4fc; }
p.footer { color: #555; font-size: .8rem; margin-top: 1rem; }
</style>
</head>
<body>
)";

}  // namespace sizemole::testing
