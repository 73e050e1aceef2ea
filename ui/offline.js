"use strict";

// Shown when the service's web UI cannot be reached: tells the user so, shows the server
// address, and asks the program to switch to the web UI on demand and every 15 seconds. The
// window opens it with "retry=manual" when the service's page kept leaving the window blank:
// a retry of its own would only load that page again, so there only the user retries.

const TEXTS = {
  ja: {
    app: "ベルキス",
    title: "サーバーにつながりません",
    body: "画面はサーバーから読み込みます。通知と投稿は、この画面が開けなくても裏で動き続けます。",
    retry: "再試行",
    server: "接続先（変えると接続が解除されます）",
    save: "保存",
    checking: "接続を確認しています\u2026",
  },
  en: {
    app: "Velquist",
    title: "Can't reach the server",
    body: "The screen is loaded from the server. Notifications and posting keep working in the background even if this screen cannot open.",
    retry: "Retry",
    server: "Server (changing it will disconnect you)",
    save: "Save",
    checking: "Checking the connection\u2026",
  },
  ko: {
    app: "Velquist",
    title: "서버에 연결할 수 없어요",
    body: "화면은 서버에서 불러와요. 이 화면이 열리지 않아도 알림과 게시는 백그라운드에서 계속 동작해요.",
    retry: "다시 시도",
    server: "접속할 서버 (바꾸면 연결이 해제돼요)",
    save: "저장",
    checking: "연결을 확인하는 중\u2026",
  },
  "zh-Hant": {
    app: "Velquist",
    title: "無法連線到伺服器",
    body: "畫面是從伺服器載入的。即使這個畫面打不開，通知和投稿仍會在背景繼續運作。",
    retry: "重試",
    server: "連線目標（變更後會解除連線）",
    save: "儲存",
    checking: "正在確認連線\u2026",
  },
};

const RETRY_INTERVAL_MS = 15000;

// The markup carries the Japanese texts; until the program names a language, the script's own
// texts (the checking line) are English.
let texts = TEXTS.en;

const byId = (id) => document.getElementById(id);

// Any failure, even a missing script interface, becomes a rejected promise.
async function invoke(command, args) {
  return window.__VELQUIST__.core.invoke(command, args);
}

// Command errors arrive as plain strings and are shown as they are.
function showError(error) {
  byId("error").textContent = typeof error === "string" ? error : String(error?.message ?? error);
}

function applyLanguage(lang) {
  const known = typeof lang === "string" && Object.hasOwn(TEXTS, lang);
  texts = known ? TEXTS[lang] : TEXTS.en;
  document.documentElement.lang = known ? lang : "en";
  byId("brand").setAttribute("aria-label", texts.app);
  for (const element of document.querySelectorAll("[data-i18n]")) {
    const text = texts[element.dataset.i18n];
    if (text) element.textContent = text;
  }
}

// Whether a retry waits for its answer.
let waiting = false;

// The disabled button is the "retry waiting" flag: a click or tick meanwhile does nothing, and
// after a success it stays disabled while the window moves to the web UI.
async function retry() {
  const button = byId("retry");
  if (button.disabled) return;
  button.disabled = true;
  waiting = true;
  showError(texts.checking);
  try {
    await invoke("retry_remote");
  } catch (error) {
    showError(error);
    button.disabled = false;
  } finally {
    waiting = false;
  }
}

// A retry still waiting turns to the saved address by itself. One that succeeded sent the
// window to the old address, which the window now refuses: the saved one is tried anew.
async function save() {
  try {
    await invoke("set_server_url", { url: byId("server").value });
  } catch (error) {
    showError(error);
    return;
  }
  if (waiting) return;
  byId("retry").disabled = false;
  await retry();
}

byId("retry").addEventListener("click", () => void retry());
byId("save").addEventListener("click", () => void save());

invoke("get_status")
  .then((status) => {
    byId("server").value = status.settings.server_url;
    applyLanguage(status.lang);
  })
  .catch(() => {});

invoke("app_version")
  .then((version) => {
    byId("version").textContent = version;
  })
  .catch(() => {});

if (new URLSearchParams(location.search).get("retry") !== "manual") {
  setInterval(retry, RETRY_INTERVAL_MS);
}
