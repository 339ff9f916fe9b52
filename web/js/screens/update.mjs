// Update status, polled while the screen is open, and the install of a pending update.
import { el, messageLine } from "../dom.mjs";

const POLL_MS = 1000;

export function render(ctx, root) {
  const t = ctx.t();
  const stage = el("dd", { id: "update-stage" });
  const current = el("dd", { id: "update-current-version" });
  const version = el("dd", { id: "update-version" });
  const bar = el("progress", { id: "update-progress", max: 100 });
  const install = el("button", { id: "update-install", type: "button", class: "primary", text: t.install_update });
  install.hidden = true;
  const error = messageLine("update-error");
  root.replaceChildren(el("section", { class: "card" },
    el("h1", { text: t.update_title }),
    el("dl", { class: "summary" },
      el("dt", { text: t.current_version }), current,
      el("dt", { text: t.update_state }), stage,
      el("dt", { text: t.update_version }), version),
    bar, install, error));

  async function poll() {
    const result = await ctx.api.get("/api/desktop/update/status");
    if (!result.ok) return error.set(result.error);
    error.set("");
    const s = result.data ?? {};
    // A pending update waits for the user while the stage stays "idle": say so rather than "idle".
    stage.textContent = s.pending === true && (s.stage === "idle" || !s.stage)
      ? t.update_available
      : t[`stage_${s.stage || "none"}`] ?? String(s.stage);
    current.textContent = typeof s.current_version === "string" ? s.current_version : "—";
    version.textContent = typeof s.version === "string" ? s.version : "—";
    if (typeof s.percent === "number") bar.value = s.percent;
    else bar.removeAttribute("value");
    bar.hidden = typeof s.percent !== "number";
    install.hidden = s.pending !== true;
  }

  install.addEventListener("click", async () => {
    install.disabled = true;
    const result = await ctx.api.post("/api/desktop/update/install", {});
    install.disabled = false;
    if (!result.ok) error.set(result.error);
    poll();
  });

  poll();
  const timer = setInterval(poll, POLL_MS);
  return () => clearInterval(timer);
}
