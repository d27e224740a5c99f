// A check on the sources: a text field of a record (an object with an id) that reaches the
// markup as it is, instead of through the name helpers (`Name`, `plainName`). Such a text
// comes from a person, a teammate, a server, a provider or a page and can hold direction
// controls that turn what a screen shows around. Shown are a JSX element's children and the
// text attributes of an HTML element; a field counts as raw when the shown expression hands
// it on unchanged (through `?:`, `&&`, `||`, `??`, `+`, a template, `String()`, an array's
// `filter` and `join`, `trim` and the like). What another function makes of it is that
// function's to answer for.
import ts from "typescript";
import { join, relative } from "node:path";

// The fields that hold given text.
export const GIVEN_FIELDS = new Set([
  "name", "firstName", "lastName", "title", "company", "role", "email", "phone", "username", "site", "origin", "url", "links",
  "notes", "note", "description", "body", "subject", "message", "address", "fromAddr", "host", "path", "filename", "fileName",
  "workspaceName", "calendarName", "categoryName", "parentName", "teamName", "ownerName", "contactName", "memberLabel",
  "accountEmail", "providerEmail", "invitedByEmail", "lostReason", "nextStep",
]);
const SHOWN_ATTRIBUTES = new Set(["title", "aria-label", "aria-description", "placeholder", "alt", "label"]);
const PASSED_ON = new Set(["join", "filter", "trim", "toLowerCase", "toUpperCase", "slice", "concat"]);

// The expressions `e` hands on unchanged.
function passedOn(e) {
  if (ts.isParenthesizedExpression(e) || ts.isNonNullExpression(e) || ts.isAsExpression(e)) return passedOn(e.expression);
  if (ts.isConditionalExpression(e)) return [...passedOn(e.whenTrue), ...passedOn(e.whenFalse)];
  if (ts.isBinaryExpression(e)) {
    const k = e.operatorToken.kind;
    if (k === ts.SyntaxKind.AmpersandAmpersandToken) return passedOn(e.right);
    if (k === ts.SyntaxKind.BarBarToken || k === ts.SyntaxKind.QuestionQuestionToken || k === ts.SyntaxKind.PlusToken) return [...passedOn(e.left), ...passedOn(e.right)];
    return [];
  }
  if (ts.isTemplateExpression(e)) return e.templateSpans.flatMap((s) => passedOn(s.expression));
  if (ts.isCallExpression(e)) {
    const callee = e.expression;
    if (ts.isIdentifier(callee) && callee.text === "String") return e.arguments.flatMap(passedOn);
    if (ts.isPropertyAccessExpression(callee) && PASSED_ON.has(callee.name.text)) return [...passedOn(callee.expression), ...(callee.name.text === "concat" ? e.arguments.flatMap(passedOn) : [])];
    return [];
  }
  if (ts.isArrayLiteralExpression(e)) return e.elements.flatMap(passedOn);
  return ts.isPropertyAccessExpression(e) ? [e] : [];
}

const isText = (t) =>
  t.isUnion()
    ? t.types.some((u) => u.flags & ts.TypeFlags.String) && t.types.every((u) => u.flags & (ts.TypeFlags.String | ts.TypeFlags.Null | ts.TypeFlags.Undefined))
    : (t.flags & ts.TypeFlags.String) !== 0;
const isRecord = (t) => (t.isUnion() ? t.types : [t]).some((u) => u.getProperty("id") !== undefined || u.getProperty("accountId") !== undefined);

// The raw record texts of `program`'s files under `srcDir` (tests left out), each as
// { file, line, text } with the file relative to `srcDir`.
export function rawRecordTexts(program, srcDir) {
  const checker = program.getTypeChecker();
  const found = [];
  for (const sf of program.getSourceFiles()) {
    const file = relative(srcDir, sf.fileName);
    if (file.startsWith("..") || !file.endsWith(".tsx") || /\.test\.tsx$/.test(file)) continue;
    const visit = (node) => {
      let shown = null;
      if (ts.isJsxExpression(node) && node.expression && (ts.isJsxElement(node.parent) || ts.isJsxFragment(node.parent))) shown = node.expression;
      else if (ts.isJsxAttribute(node) && node.initializer && ts.isJsxExpression(node.initializer) && node.initializer.expression) {
        const tag = node.parent.parent.tagName.getText(sf);
        if (/^[a-z]/.test(tag) && SHOWN_ATTRIBUTES.has(node.name.getText(sf))) shown = node.initializer.expression;
      }
      for (const leaf of shown ? passedOn(shown) : []) {
        if (!GIVEN_FIELDS.has(leaf.name.text)) continue;
        if (!isText(checker.getTypeAtLocation(leaf)) || !isRecord(checker.getTypeAtLocation(leaf.expression))) continue;
        found.push({ file, line: sf.getLineAndCharacterOfPosition(leaf.getStart(sf)).line + 1, text: leaf.getText(sf) });
      }
      ts.forEachChild(node, visit);
    };
    visit(sf);
  }
  return found;
}

// The program of the front end's own sources, as its tsconfig.json makes it.
export function frontEndProgram(frontEndDir) {
  const config = ts.getParsedCommandLineOfConfigFile(join(frontEndDir, "tsconfig.json"), {}, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => {} });
  return ts.createProgram(config.fileNames, config.options);
}

// A program of the given files alone (path -> text), for checking pieces of code.
export function programOf(files) {
  const options = { jsx: ts.JsxEmit.Preserve, strict: true, noEmit: true, target: ts.ScriptTarget.ES2022, types: [] };
  const host = ts.createCompilerHost(options);
  const read = host.readFile;
  host.readFile = (name) => files[name] ?? read(name);
  host.fileExists = (name) => name in files || ts.sys.fileExists(name);
  const getSourceFile = host.getSourceFile;
  host.getSourceFile = (name, lang) => (name in files ? ts.createSourceFile(name, files[name], lang, true, ts.ScriptKind.TSX) : getSourceFile(name, lang));
  return ts.createProgram(Object.keys(files), options, host);
}

