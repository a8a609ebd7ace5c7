// PowerShell scripts read by tree-sitter's PowerShell grammar (tree-sitter-powershell, built to
// WebAssembly, run by web-tree-sitter), so that a script that no PowerShell has read here at least
// parses:
//
//     node powershell_parse.cjs LINTER_DIR SCRIPT...
//
// LINTER_DIR is where tests/workflow installed the lock file's packages. Prints one line for each
// place the grammar cannot read, `file:line:column: syntax error at "text"` or `file:line:column:
// missing "token"`, and exits 1 when there was one; a wrong command line or a file that cannot be
// read is one line and exit code 2. The grammar is not PowerShell's own parser: it refuses what
// PowerShell refuses as far as its rules go, and a script it passes may still fail to run.
"use strict";

// V8 compiles the grammar's WebAssembly a second time, optimised, in the background, which for
// this megabyte takes ten seconds of a core; its baseline code parses a script in milliseconds.
require("node:v8").setFlagsFromString("--liftoff-only");

const fs = require("node:fs");
const path = require("node:path");

function refuse(why) {
  process.stderr.write(`powershell_parse.cjs: ${why}\n`);
  process.exit(2);
}

// The nodes where the parse went wrong: an ERROR node stands for text the grammar could not take,
// a missing node for a token it had to assume.
function faults(node, found) {
  if (node.isError || node.isMissing) {
    found.push(node);
    return found;
  }
  if (node.hasError) for (const child of node.children) faults(child, found);
  return found;
}

function describe(node) {
  const where = `${node.startPosition.row + 1}:${node.startPosition.column + 1}`;
  if (node.isMissing) return `${where}: missing "${node.type}"`;
  const text = node.text.split(/\r?\n/)[0];
  return `${where}: syntax error at ${JSON.stringify(text.length > 60 ? text.slice(0, 60) + "..." : text)}`;
}

async function main() {
  const [linterDir, ...scripts] = process.argv.slice(2);
  if (!linterDir || scripts.length === 0) refuse("usage: node powershell_parse.cjs LINTER_DIR SCRIPT...");
  const modules = path.resolve(linterDir, "node_modules");
  const grammar = path.join(modules, "tree-sitter-powershell", "tree-sitter-powershell.wasm");
  if (!fs.existsSync(grammar)) refuse(`${grammar}: the grammar is not installed there`);
  // The package's CommonJS build, by its file: a folder's require() reads no "exports".
  const { Parser, Language } = require(path.join(modules, "web-tree-sitter", "tree-sitter.cjs"));
  await Parser.init();
  const parser = new Parser();
  parser.setLanguage(await Language.load(grammar));
  let errors = 0;
  for (const script of scripts) {
    let source;
    try {
      source = fs.readFileSync(script, "utf8");
    } catch (error) {
      refuse(`${script}: cannot be read (${error.code || error.message})`);
    }
    const tree = parser.parse(source);
    for (const node of faults(tree.rootNode, [])) {
      process.stdout.write(`${script}:${describe(node)}\n`);
      errors += 1;
    }
  }
  process.exit(errors > 0 ? 1 : 0);
}

main().catch((error) => refuse(`the parser failed: ${error.message.split("\n")[0]}`));
