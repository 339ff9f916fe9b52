// Sign-in: password (with "remember me"), registration, e-mail code verification, password reset, and
// social sign-in through the system browser. The program keeps the tokens; the page only learns the user.
import { el, field, formBox, messageLine } from "../dom.mjs";

// What the verification step needs from the step before it, and the step shown, so that a change of
// language redraws the same step with what was typed (kept in memory only, never stored).
const pending = { mode: "", email: "", password: "", first_name: "", last_name: "", remember: true };

export function render(outer, root) {
  const ctx = { ...outer, signedIn: (user) => {
    Object.assign(pending, { mode: "", password: "" });
    outer.signedIn(user);
  } };
  let mode = pending.mode || ctx.params.get("mode") || "login";
  const show = (next) => {
    mode = pending.mode = next;
    draw();
  };

  function draw() {
    const t = ctx.t();
    root.replaceChildren(
      el("section", { class: "card signin", dataset: { mode } },
        el("h1", { text: "Tandeko" }),
        el("p", { class: "muted", text: t.signin_tagline }),
        forms[mode](t, show, ctx)));
    // The first empty field takes the keyboard, so the cashier can type right away.
    const first = [...root.querySelectorAll("input:not([type=checkbox])")].find((input) => input.value === "");
    if (first) first.focus();
  }
  draw();
}

function input(id, type, autocomplete, extra = {}) {
  return el("input", { id, type, attrs: { autocomplete, ...extra.attrs }, ...extra.props });
}

function submitting(form, button, busy) {
  button.disabled = busy;
  form.setAttribute("aria-busy", busy ? "true" : "false");
}

function linkButton(id, text, onClick) {
  return el("button", { id, type: "button", class: "link", text, on: { click: onClick } });
}

const forms = {
  login(t, show, ctx) {
    const email = input("signin-email", "email", "username", { attrs: { required: true } });
    email.value = pending.email;
    email.addEventListener("input", () => (pending.email = email.value.trim()));
    const password = input("signin-password", "password", "current-password", { attrs: { required: true } });
    const remember = input("signin-remember", "checkbox", "off");
    remember.checked = pending.remember;
    remember.addEventListener("change", () => (pending.remember = remember.checked));
    const error = messageLine("signin-error");
    const submit = el("button", { id: "signin-submit", type: "submit", class: "primary", text: t.signin_submit });

    const form = formBox({ id: "signin-form", dataset: { test: "signin" } },
      field(t.email, email),
      field(t.password, password),
      el("label", { class: "check" }, remember, el("span", { text: t.remember_me })),
      error,
      submit);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      error.set("");
      submitting(form, submit, true);
      const body = { email: email.value.trim(), password: password.value, remember: remember.checked };
      const result = await ctx.api.post("/api/auth/login", body);
      submitting(form, submit, false);
      if (result.ok) return ctx.signedIn(result.data?.user ?? null);
      if (result.data?.verification_required === true) {
        Object.assign(pending, { email: result.data.email ?? body.email, password: body.password, remember: body.remember });
        return show("verify");
      }
      error.set(result.error);
    });

    return el("div", {},
      form,
      socialButtons(t, ctx, error),
      el("nav", { class: "signin-links" },
        linkButton("signin-to-register", t.create_account, () => show("register")),
        linkButton("signin-to-forgot", t.forgot_password, () => show("forgot"))));
  },

  register(t, show, ctx) {
    const first = input("register-first-name", "text", "given-name");
    const last = input("register-last-name", "text", "family-name");
    const email = input("register-email", "email", "email");
    email.value = pending.email;
    const phone = input("register-phone", "tel", "tel");
    const password = input("register-password", "password", "new-password");
    const terms = input("register-terms", "checkbox", "off");
    const error = messageLine("register-error");
    const submit = el("button", { id: "register-submit", type: "submit", class: "primary", text: t.create_account });
    const invite = ctx.params.get("invite") || "";
    let termsVersion = "";
    ctx.api.get("/api/auth/public/registration").then((r) => {
      if (r.ok && typeof r.data?.terms_version === "string") termsVersion = r.data.terms_version;
    });
    const invitation = el("p", { id: "register-invitation", class: "notice" });
    invitation.hidden = true;
    if (invite) {
      ctx.api.get("/api/auth/public/invitation", { query: { token: invite } }).then((r) => {
        if (!r.ok) return error.set(r.error);
        if (typeof r.data?.company_name === "string" && r.data.company_name !== "") {
          invitation.textContent = `${t.invited_to} ${r.data.company_name}`;
          invitation.hidden = false;
        }
        if (typeof r.data?.email === "string" && email.value === "") email.value = r.data.email;
      });
    }

    const form = formBox({ id: "register-form" },
      invitation,
      el("div", { class: "row" }, field(t.first_name, first), field(t.last_name, last)),
      field(t.email, email), field(t.phone, phone), field(t.password, password),
      el("label", { class: "check" }, terms, el("span", { text: t.accept_terms })),
      error, submit);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      error.set("");
      if (!terms.checked) return error.set(t.terms_required);
      submitting(form, submit, true);
      const body = {
        first_name: first.value.trim(), last_name: last.value.trim(), email: email.value.trim(),
        password: password.value, phone: phone.value.trim(), invite_token: invite,
        terms_version: termsVersion, accept_terms: true,
      };
      const result = await ctx.api.post("/api/auth/register", body);
      submitting(form, submit, false);
      if (result.status === 202) {
        Object.assign(pending, { email: result.data?.email ?? body.email, password: body.password,
          first_name: body.first_name, last_name: body.last_name, remember: true });
        return show("verify");
      }
      if (result.ok) return ctx.signedIn(result.data?.user ?? null);
      error.set(result.error);
    });
    return el("div", {}, el("h2", { text: t.create_account }), form,
      linkButton("register-to-login", t.have_account, () => show("login")));
  },

  verify(t, show, ctx) {
    const code = input("verify-code", "text", "one-time-code", { attrs: { inputmode: "numeric", maxlength: 12 } });
    const error = messageLine("verify-error");
    const notice = messageLine("verify-notice", "notice");
    const submit = el("button", { id: "verify-submit", type: "submit", class: "primary", text: t.verify_submit });
    const form = formBox({ id: "verify-form" },
      el("p", { text: t.code_sent_to }), el("p", { class: "strong", id: "verify-email", text: pending.email }),
      field(t.code, code), error, notice, submit);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      error.set("");
      notice.set("");
      submitting(form, submit, true);
      const result = await ctx.api.post("/api/auth/verify", {
        email: pending.email, code: code.value.trim(), password: pending.password,
        first_name: pending.first_name || undefined, last_name: pending.last_name || undefined,
        remember: pending.remember,
      });
      submitting(form, submit, false);
      if (result.ok) return ctx.signedIn(result.data?.user ?? null);
      error.set(result.error);
    });
    const resend = linkButton("verify-resend", t.resend_code, async () => {
      error.set("");
      const result = await ctx.api.post("/api/auth/public/resend", { email: pending.email });
      if (result.ok) notice.set(t.code_resent);
      else error.set(result.error);
    });
    return el("div", {}, el("h2", { text: t.verify_title }), form,
      el("nav", { class: "signin-links" }, resend, linkButton("verify-to-login", t.back, () => show("login"))));
  },

  forgot(t, show, ctx) {
    const email = input("forgot-email", "email", "email");
    email.value = pending.email;
    email.addEventListener("input", () => (pending.email = email.value.trim()));
    const error = messageLine("forgot-error");
    const submit = el("button", { id: "forgot-submit", type: "submit", class: "primary", text: t.send_code });
    const form = formBox({ id: "forgot-form" },
      el("p", { text: t.forgot_help }), field(t.email, email), error, submit);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      error.set("");
      submitting(form, submit, true);
      const result = await ctx.api.post("/api/auth/public/forgot", { email: email.value.trim() });
      submitting(form, submit, false);
      if (!result.ok) return error.set(result.error);
      pending.email = email.value.trim();
      show("reset");
    });
    return el("div", {}, el("h2", { text: t.reset_title }), form,
      linkButton("forgot-to-login", t.back, () => show("login")));
  },

  reset(t, show, ctx) {
    const code = input("reset-code", "text", "one-time-code", { attrs: { inputmode: "numeric" } });
    const password = input("reset-password", "password", "new-password");
    const error = messageLine("reset-error");
    const notice = messageLine("reset-notice", "notice");
    const submit = el("button", { id: "reset-submit", type: "submit", class: "primary", text: t.reset_submit });
    const form = formBox({ id: "reset-form" },
      el("p", { text: t.code_sent_to }), el("p", { class: "strong", text: pending.email }),
      field(t.code, code), field(t.new_password, password), error, notice, submit);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      error.set("");
      submitting(form, submit, true);
      const result = await ctx.api.post("/api/auth/public/reset", {
        email: pending.email, code: code.value.trim(), password: password.value,
      });
      submitting(form, submit, false);
      if (!result.ok) return error.set(result.error);
      notice.set(t.password_changed);
      setTimeout(() => show("login"), 1200);
    });
    return el("div", {}, el("h2", { text: t.reset_title }), form,
      linkButton("reset-to-login", t.back, () => show("login")));
  },
};

function socialButtons(t, ctx, error) {
  const waiting = el("div", { id: "social-waiting", class: "notice" });
  waiting.hidden = true;
  const cancel = el("button", { id: "social-cancel", type: "button", text: t.cancel, on: {
    click: () => ctx.api.post("/api/desktop/social/cancel", {}),
  } });
  waiting.append(el("span", { text: t.social_waiting }), cancel);

  const start = async (provider, buttons) => {
    error.set("");
    buttons.forEach((b) => (b.disabled = true));
    waiting.hidden = false;
    const body = { provider };
    const invite = ctx.params.get("invite");
    if (invite) body.invite_token = invite;
    const result = await ctx.api.post("/api/desktop/social", body);
    waiting.hidden = true;
    buttons.forEach((b) => (b.disabled = false));
    if (result.ok) return ctx.signedIn(result.data?.user ?? null);
    error.set(result.error);
  };
  const apple = el("button", { id: "signin-apple", type: "button", class: "social apple", text: t.continue_apple });
  const google = el("button", { id: "signin-google", type: "button", class: "social google", text: t.continue_google });
  apple.addEventListener("click", () => start("apple", [apple, google]));
  google.addEventListener("click", () => start("google", [apple, google]));
  return el("div", { class: "social-block" }, el("p", { class: "divider", text: t.or }), apple, google, waiting);
}
