// The console's words: the two embedded catalogs, the texts of a custom language sent with the
// status document, and the lookup that fills "{name}" placeholders. Values are inserted as
// plain strings; callers put the result into textContent.

// Each catalog comes in parts: the words every page uses, and the parts of the views that need
// more (the settings page's, the operations log's, the lists', the chat's), fetched when such a
// view first opens. The settings page's later groups and its panels with a module of their own
// have parts of their own, fetched when such a section or panel is built.
const CATALOG_PATHS = {
  en: {
    base: "asset:en.json", settings: "asset:en.settings.json", operations: "asset:en.operations.json",
    lists: "asset:en.lists.json", chat: "asset:en.chat.json",
    settingsServer: "asset:en.settingsServer.json", settingsUsers: "asset:en.settingsUsers.json",
    settingsFeatures: "asset:en.settingsFeatures.json", settingsImport: "asset:en.settingsImport.json",
    accessRules: "asset:en.accessRules.json", dynvaleLink: "asset:en.dynvaleLink.json", adminHttps: "asset:en.adminHttps.json",
    tlsCertificate: "asset:en.tlsCertificate.json", reachability: "asset:en.reachability.json",
    restore: "asset:en.restore.json", linkEdit: "asset:en.linkEdit.json", facenapImport: "asset:en.facenapImport.json",
    network: "asset:en.network.json", notices: "asset:en.notices.json",
  },
  ja: {
    base: "asset:ja.json", settings: "asset:ja.settings.json", operations: "asset:ja.operations.json",
    lists: "asset:ja.lists.json", chat: "asset:ja.chat.json",
    settingsServer: "asset:ja.settingsServer.json", settingsUsers: "asset:ja.settingsUsers.json",
    settingsFeatures: "asset:ja.settingsFeatures.json", settingsImport: "asset:ja.settingsImport.json",
    accessRules: "asset:ja.accessRules.json", dynvaleLink: "asset:ja.dynvaleLink.json", adminHttps: "asset:ja.adminHttps.json",
    tlsCertificate: "asset:ja.tlsCertificate.json", reachability: "asset:ja.reachability.json",
    restore: "asset:ja.restore.json", linkEdit: "asset:ja.linkEdit.json", facenapImport: "asset:ja.facenapImport.json",
    network: "asset:ja.network.json", notices: "asset:ja.notices.json",
  },
};
const catalogs = { en: {}, ja: {} };
const loads = new Map();
// The parts a view has asked for so far: a later change of language fetches them too.
const parts = new Set(["base"]);
let locale = "en";
let entries = null;

// Fetches, for the codes given, every part asked for so far that is not loaded yet; a code of
// no embedded catalog (a custom language, whose missing texts fall back to English) fetches
// English. The two embedded catalogs hold the same keys (the build checks it), so Japanese needs
// no English behind it. A load that failed is tried again by the next call.
export async function load_catalogs(codes = []) {
  const embedded = codes.filter((code) => Object.hasOwn(CATALOG_PATHS, code));
  const wanted = new Set(embedded.length === codes.length && embedded.length ? embedded : [...embedded, "en"]);
  const fetches = [];
  for (const code of wanted) {
    for (const part of parts) {
      const id = `${code}.${part}`;
      if (!loads.has(id)) {
        const loading = fetch(CATALOG_PATHS[code][part]).then(async (answer) => {
          if (!answer.ok) throw new Error("catalogs unavailable");
          Object.assign(catalogs[code], await answer.json());
        });
        loading.catch(() => loads.delete(id));
        loads.set(id, loading);
      }
      fetches.push(loads.get(id));
    }
  }
  await Promise.all(fetches);
}

// The words of a view beyond every page's ("settings", "operations", "lists", "chat"), in the
// language in force.
export async function load_parts(names) {
  for (const name of names) parts.add(name);
  await load_catalogs([locale]);
}

// "ja" for a first preferred language "ja" or "ja-...", else "en".
export function browser_locale() {
  const first = ((navigator.languages && navigator.languages[0]) || navigator.language || "").replaceAll("_", "-");
  const lower = first.toLowerCase();
  return lower === "ja" || lower.startsWith("ja-") ? "ja" : "en";
}

export function set_locale(code, custom_entries) {
  if (code === "en" || code === "ja") {
    locale = code;
    entries = null;
  } else if (custom_entries && typeof custom_entries === "object") {
    locale = code;
    entries = custom_entries;
  } else {
    locale = browser_locale();
    entries = null;
  }
  document.documentElement.lang = locale === "ja" ? "ja" : "en";
}

export function current_locale() {
  return locale;
}

function template(key) {
  if (entries && typeof entries[key] === "string") return entries[key];
  const own = catalogs[locale];
  if (own && typeof own[key] === "string") return own[key];
  if (typeof catalogs.en[key] === "string") return catalogs.en[key];
  return key;
}

export function has_text(key) {
  return template(key) !== key;
}

// The text of the key with each {name} replaced by String(values[name]).
export function t(key, values = {}) {
  return template(key).replace(/\{([A-Za-z][A-Za-z0-9_]*)\}/g, (whole, name) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}
