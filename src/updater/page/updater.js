// The updater window's page: shows the update flow's status, read every 200 ms from the program.
(function () {
  "use strict";

  var STATUS_ROUTE = "/api/desktop/update/status";
  var POLL_DELAY_MS = 200;

  var TEXTS = {
    es: {
      connecting: "Verificando conexión…",
      checking: "Buscando actualizaciones…",
      downloading: "Descargando actualización",
      installing: "Instalando actualización…",
      restarting: "Reiniciando Tandeko…",
      starting: "Iniciando Tandeko…",
      offline: "Sin conexión. Iniciando Tandeko…",
      failed: "No se pudo actualizar. Iniciando Tandeko…",
      broken: "No se pudo abrir Tandeko. Vuelve a abrirlo.",
    },
    en: {
      connecting: "Checking the connection…",
      checking: "Checking for updates…",
      downloading: "Downloading update",
      installing: "Installing update…",
      restarting: "Restarting Tandeko…",
      starting: "Starting Tandeko…",
      offline: "No connection. Starting Tandeko…",
      failed: "The update failed. Starting Tandeko…",
      broken: "Tandeko could not open. Open it again.",
    },
  };

  // The web application's choice when it made one, else the browser's language.
  function chooseLanguage() {
    var language = "es";
    var stored = null;
    try {
      stored = window.localStorage.getItem("tandeko.lang");
    } catch (e) {
      stored = null;
    }
    if (stored === "en" || stored === "es") return stored;
    try {
      if (String(navigator.language || "").slice(0, 2) === "en") language = "en";
    } catch (e) {
      // keep Spanish
    }
    return language;
  }

  var language = chooseLanguage();
  document.documentElement.lang = language;
  var texts = TEXTS[language];

  var statusLine = document.getElementById("status");
  var bar = document.getElementById("bar");
  var fill = document.getElementById("fill");
  var versionLine = document.getElementById("version");

  function hasPercent(status) {
    return status.percent !== null && status.percent !== undefined;
  }

  function show(status) {
    var stage = status.stage;
    var text = Object.prototype.hasOwnProperty.call(texts, stage) ? texts[stage] : texts.connecting;
    var downloading = stage === "downloading";
    // A no-break space: the number and its "%" never part.
    if (downloading && hasPercent(status)) text += " · " + String(status.percent) + "\u00a0%";
    statusLine.textContent = text;

    var classes = "bar";
    if (downloading || stage === "installing") classes += " on";
    if (!hasPercent(status) || stage === "installing") classes += " indeterminate";
    bar.className = classes;

    fill.style.width = downloading && hasPercent(status) ? String(status.percent) + "%" : "";

    var version = status.version;
    versionLine.textContent = typeof version === "string" && version !== "" ? "v" + version : "";
  }

  function startAnimation() {
    try {
      window.lottie.loadAnimation({
        container: document.getElementById("anim"),
        renderer: "svg",
        loop: true,
        autoplay: true,
        path: "/_updater/tandeko.json",
      });
    } catch (e) {
      // the page works without its animation
    }
  }

  // One attempt; whatever its outcome, the next one starts 200 ms after it has finished. Every answer is
  // read as JSON and shown, whatever its status (an error reply has no stage and reads as connecting); no
  // answer, or a body that is not a JSON object, leaves the last status on screen.
  function poll() {
    var attempt;
    try {
      attempt = fetch(STATUS_ROUTE, { cache: "no-store" }).then(function (response) {
        return response.json();
      }).then(function (status) {
        if (status === null || typeof status !== "object") throw new Error("not a status");
        show(status);
      });
    } catch (e) {
      attempt = Promise.reject(e);
    }
    attempt.catch(function () {}).then(function () {
      setTimeout(poll, POLL_DELAY_MS);
    });
  }

  startAnimation();
  show({ stage: "connecting" });
  poll();
})();
