// Texts of the page in Spanish (the default) and English. The choice is kept in localStorage under
// "tandeko.lang" and sent to the program with every request as "x-tk-language".

export const LANGUAGE_KEY = "tandeko.lang";

export function readLanguage(storage) {
  let stored = null;
  try {
    stored = storage.getItem(LANGUAGE_KEY);
  } catch {
    // Storage can be refused (private mode, a full disk): the page still works in Spanish.
  }
  return stored === "en" ? "en" : "es";
}

export function storeLanguage(storage, lang) {
  try {
    storage.setItem(LANGUAGE_KEY, lang === "en" ? "en" : "es");
  } catch {
    // Not kept for the next start; the language still changes now.
  }
}

export function textsFor(lang) {
  return lang === "en" ? EN : ES;
}

// A date and time as the Date's toLocaleString(lang) writes it, through one formatter kept per language.
// toLocaleString builds a formatter on each call, and the web view does not give all of it back: 3,000
// calls in a bare page kept about 170 MiB in its web process, garbage collections or not. A register
// writes one for every sale.
const DATE_TIME = { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" };
const dateTimeFormats = new Map();

export function formatDateTime(date, lang) {
  let format = dateTimeFormats.get(lang);
  if (!format) {
    format = new Intl.DateTimeFormat(lang, DATE_TIME);
    dateTimeFormats.set(lang, format);
  }
  return format.format(date);
}

// A timestamp of the service or the program ("2027-01-02T15:04:54Z") in the local form of formatDateTime;
// a text that is no timestamp shows as it came, and a missing one as "".
export function formatTimestamp(text, lang) {
  if (typeof text !== "string" || text === "") return "";
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/.test(text)) return text;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : formatDateTime(date, lang);
}

const ES = {
  // shell
  nav_items: "Artículos", nav_clients: "Clientes", nav_sale: "Venta", nav_shift: "Caja", nav_outbox: "Envíos",
  nav_printers: "Impresoras", nav_update: "Actualización", sign_out: "Cerrar sesión", new_window: "Nueva ventana",
  switch_language: "Switch to English", offline_banner: "Sin conexión: mostrando datos guardados en esta computadora.",
  network_error: "No se pudo comunicar con la aplicación.", no_company: "Tu cuenta no tiene empresas.",
  set_aside_notice: "La base de datos local estaba dañada y se apartó; se creó una nueva.", understood: "Entendido",
  // sign-in
  signin_tagline: "Punto de venta en la nube", email: "Correo", password: "Contraseña", remember_me: "Recordarme",
  signin_submit: "Iniciar sesión", create_account: "Crear cuenta", forgot_password: "¿Olvidaste tu contraseña?",
  have_account: "Ya tengo cuenta", invited_to: "Te invitaron a", first_name: "Nombre", last_name: "Apellido", phone: "Teléfono",
  accept_terms: "Acepto los términos y condiciones", terms_required: "Debes aceptar los términos y condiciones.",
  verify_title: "Verifica tu correo", code_sent_to: "Te enviamos un código a:", code: "Código",
  verify_submit: "Verificar", resend_code: "Reenviar código", code_resent: "Te enviamos un código nuevo.",
  back: "Volver", reset_title: "Restablecer contraseña", forgot_help: "Te enviaremos un código para cambiarla.",
  send_code: "Enviar código", new_password: "Contraseña nueva", reset_submit: "Cambiar contraseña",
  password_changed: "Listo. Ya puedes iniciar sesión con tu contraseña nueva.", or: "o",
  continue_apple: "Continuar con Apple", continue_google: "Continuar con Google",
  social_waiting: "Termina el inicio de sesión en tu navegador…", cancel: "Cancelar",
  // catalog
  items_title: "Artículos", clients_title: "Clientes", search_placeholder: "Buscar por nombre, código o número",
  load_more: "Cargar más", nothing_found: "No se encontró nada.", stock: "Existencia", inactive: "Inactivo",
  final_consumer: "Consumidor final",
  // sale
  sale_title: "Venta", item: "Artículo", quantity: "Cantidad", price: "Precio", amount: "Monto", total: "Total",
  remove: "Quitar", payments: "Pagos", method_cash: "Efectivo", method_card: "Tarjeta", method_transfer: "Transferencia",
  change: "Cambio", charge: "Cobrar", bad_amount: "El monto no es válido.",
  payment_empty: "Agrega artículos a la venta.", payment_short: "Los pagos no cubren el total.",
  payment_over: "Tarjeta y transferencia no pueden pasar del total.", payment_method: "Forma de pago no válida.",
  invoice: "Factura", provisional_ticket: "Ticket provisional",
  provisional_note: "Venta guardada sin conexión; se enviará cuando vuelva la conexión.",
  open_invoice_pdf: "Ver factura (PDF)", print_ticket: "Imprimir ticket", printed: "Impreso",
  print_invoice: "Imprimir factura", invoice_unreadable: "No se pudo leer la factura.",
  document_unavailable: "No se pudo descargar la factura. Inténtalo de nuevo.",
  document_no_application: "No se pudo abrir la factura: ninguna aplicación de esta computadora abre documentos PDF. Puedes imprimirla con «Imprimir factura».",
  no_ticket_printer: "No hay impresora de tickets elegida en esta computadora.", ticket_thanks: "¡Gracias por su compra!",
  no_open_shift: "No hay caja abierta.",
  // cash shift
  shift_title: "Caja", open_shift: "Abrir caja", opening_cash: "Fondo inicial", opened_at: "Abierta",
  expected_cash: "Efectivo esperado", movements: "Movimientos", when: "Fecha", type: "Tipo", reason: "Motivo",
  movement_sale: "Venta", movement_deposit: "Entrada", movement_withdrawal: "Salida", add_movement: "Registrar movimiento",
  close_shift: "Cerrar caja", counted_cash: "Efectivo contado", shift_closed: "Caja cerrada", difference: "Diferencia",
  // outbox
  outbox_title: "Envíos pendientes", sync_now: "Sincronizar ahora", reference: "Referencia", kind: "Tipo",
  captured_at: "Capturado", state: "Estado", last_error: "Último error", never: "Nunca", online: "En línea",
  offline: "Sin conexión", yes: "Sí", no: "No", kind_invoice: "Venta", kind_cash_movement: "Movimiento de caja",
  outbox_pending: "Pendiente", outbox_issued: "Enviado", outbox_held: "Retenido", outbox_failed: "Rechazado",
  status_online: "Conexión", status_available: "Base local", status_pending: "Pendientes", status_held: "Retenidos",
  status_failed: "Rechazados", status_others_pending: "Pendientes de otros usuarios", status_last_sync: "Última sincronización",
  status_error: "Error", attempts: "Intentos", retry_failed: "Reintentar rechazados",
  sync_offline: "No hay conexión con el servicio. Se volverá a intentar por sí solo cada 10 segundos.",
  sync_done: "Sincronización terminada.",
  // printers
  printers_title: "Impresoras", ticket_printer: "Impresora de tickets", sheet_printer: "Impresora de hojas",
  label_printer: "Impresora de etiquetas", connection: "Conexión", none: "Ninguna", kind_system: "Instalada en el sistema",
  kind_network: "Red (IP)", kind_serial: "Puerto serie / USB", queue: "Impresora", host: "Dirección IP", port: "Puerto",
  serial_port: "Puerto", baud: "Velocidad (baudios)", mode: "Modo", mode_escpos: "ESC/POS directo",
  mode_driver: "Controlador del sistema", paper_width: "Ancho del papel (puntos)", copies: "Copias",
  cut_paper: "Cortar el papel", print_after_sale: "Imprimir al terminar cada venta", flip_labels: "Girar etiquetas",
  default_queue: "predeterminada", save: "Guardar", saved: "Guardado.", printer_status: "Estado",
  test_prints: "Pruebas de impresión", test_print: "Prueba de impresión", test_raster: "Ticket (imagen)",
  test_html: "Ticket (HTML)", test_pdf: "Hoja (PDF)", test_png: "Hoja (PNG)", test_label: "Etiqueta (PNG)",
  sent_to_print: "Enviado a imprimir.", bad_ticket_port: "El puerto debe ser un número de 1 a 65535.",
  bad_ticket_baud: "La velocidad debe ser un número.", bad_ticket_dots: "El ancho del papel no es válido.",
  bad_ticket_copies: "Las copias deben ser 1 o 2.",
  no_system_queues: "No se encontró ninguna impresora instalada en el sistema. Revisa que esté encendida y conectada, y agrégala en la configuración de impresoras del sistema (CUPS).",
  no_serial_ports: "No se encontró ningún puerto serie o USB. Revisa el cable y que tu usuario pueda usar el puerto (grupo dialout).",
  go_to_printers: "Elegir impresora",
  // update
  update_title: "Actualización", update_state: "Estado", update_version: "Versión nueva", current_version: "Versión instalada",
  install_update: "Instalar actualización", stage_none: "Sin novedades", stage_idle: "Sin novedades", update_available: "Hay una actualización lista para instalar",
  stage_connecting: "Conectando…", stage_checking: "Buscando actualizaciones…", stage_downloading: "Descargando…",
  stage_installing: "Instalando…", stage_restarting: "Reiniciando…", stage_starting: "Iniciando…",
  stage_offline: "Sin conexión", stage_failed: "La actualización falló", stage_broken: "No se pudo abrir la ventana",
};

const EN = {
  nav_items: "Items", nav_clients: "Clients", nav_sale: "Sale", nav_shift: "Register", nav_outbox: "Outbox",
  nav_printers: "Printers", nav_update: "Update", sign_out: "Sign out", new_window: "New window",
  switch_language: "Cambiar a español", offline_banner: "Offline: showing data saved on this computer.",
  network_error: "Could not talk to the application.", no_company: "Your account has no companies.",
  set_aside_notice: "The local database was damaged and was set aside; a new one was created.", understood: "Got it",
  signin_tagline: "Point of sale in the cloud", email: "Email", password: "Password", remember_me: "Remember me",
  signin_submit: "Sign in", create_account: "Create account", forgot_password: "Forgot your password?",
  have_account: "I have an account", invited_to: "You were invited to", first_name: "First name", last_name: "Last name", phone: "Phone",
  accept_terms: "I accept the terms and conditions", terms_required: "You must accept the terms and conditions.",
  verify_title: "Verify your email", code_sent_to: "We sent a code to:", code: "Code",
  verify_submit: "Verify", resend_code: "Send the code again", code_resent: "We sent you a new code.",
  back: "Back", reset_title: "Reset password", forgot_help: "We will send you a code to change it.",
  send_code: "Send code", new_password: "New password", reset_submit: "Change password",
  password_changed: "Done. You can sign in with your new password.", or: "or",
  continue_apple: "Continue with Apple", continue_google: "Continue with Google",
  social_waiting: "Finish signing in in your browser…", cancel: "Cancel",
  items_title: "Items", clients_title: "Clients", search_placeholder: "Search by name, code or number",
  load_more: "Load more", nothing_found: "Nothing found.", stock: "Stock", inactive: "Inactive",
  final_consumer: "Final consumer",
  sale_title: "Sale", item: "Item", quantity: "Quantity", price: "Price", amount: "Amount", total: "Total",
  remove: "Remove", payments: "Payments", method_cash: "Cash", method_card: "Card", method_transfer: "Transfer",
  change: "Change", charge: "Charge", bad_amount: "The amount is not valid.",
  payment_empty: "Add items to the sale.", payment_short: "The payments do not cover the total.",
  payment_over: "Card and transfer cannot exceed the total.", payment_method: "Invalid payment method.",
  invoice: "Invoice", provisional_ticket: "Provisional ticket",
  provisional_note: "Sale saved offline; it will be sent when the connection is back.",
  open_invoice_pdf: "Open invoice (PDF)", print_ticket: "Print ticket", printed: "Printed",
  print_invoice: "Print invoice", invoice_unreadable: "The invoice could not be read.",
  document_unavailable: "The invoice could not be downloaded. Try again.",
  document_no_application: "The invoice could not be opened: no application on this computer opens PDF documents. You can print it with “Print invoice”.",
  no_ticket_printer: "No ticket printer is chosen on this computer.", ticket_thanks: "Thank you for your purchase!",
  no_open_shift: "No register is open.",
  shift_title: "Register", open_shift: "Open register", opening_cash: "Opening cash", opened_at: "Opened",
  expected_cash: "Expected cash", movements: "Movements", when: "Date", type: "Type", reason: "Reason",
  movement_sale: "Sale", movement_deposit: "Cash in", movement_withdrawal: "Cash out", add_movement: "Record movement",
  close_shift: "Close register", counted_cash: "Counted cash", shift_closed: "Register closed", difference: "Difference",
  outbox_title: "Outbox", sync_now: "Sync now", reference: "Reference", kind: "Kind",
  captured_at: "Captured", state: "State", last_error: "Last error", never: "Never", online: "Online",
  offline: "Offline", yes: "Yes", no: "No", kind_invoice: "Sale", kind_cash_movement: "Cash movement",
  outbox_pending: "Pending", outbox_issued: "Sent", outbox_held: "Held", outbox_failed: "Refused",
  status_online: "Connection", status_available: "Local database", status_pending: "Pending", status_held: "Held",
  status_failed: "Refused", status_others_pending: "Pending for other users", status_last_sync: "Last sync",
  status_error: "Error", attempts: "Attempts", retry_failed: "Retry refused",
  sync_offline: "The service cannot be reached. The program tries again by itself every 10 seconds.",
  sync_done: "Sync finished.",
  printers_title: "Printers", ticket_printer: "Ticket printer", sheet_printer: "Sheet printer",
  label_printer: "Label printer", connection: "Connection", none: "None", kind_system: "Installed in the system",
  kind_network: "Network (IP)", kind_serial: "Serial / USB port", queue: "Printer", host: "IP address", port: "Port",
  serial_port: "Port", baud: "Speed (baud)", mode: "Mode", mode_escpos: "Direct ESC/POS",
  mode_driver: "System driver", paper_width: "Paper width (dots)", copies: "Copies",
  cut_paper: "Cut the paper", print_after_sale: "Print after every sale", flip_labels: "Flip labels",
  default_queue: "default", save: "Save", saved: "Saved.", printer_status: "Status",
  test_prints: "Test prints", test_print: "Test print", test_raster: "Ticket (image)",
  test_html: "Ticket (HTML)", test_pdf: "Sheet (PDF)", test_png: "Sheet (PNG)", test_label: "Label (PNG)",
  sent_to_print: "Sent to print.", bad_ticket_port: "The port must be a number from 1 to 65535.",
  bad_ticket_baud: "The speed must be a number.", bad_ticket_dots: "The paper width is not valid.",
  bad_ticket_copies: "Copies must be 1 or 2.",
  no_system_queues: "No printer installed on this system was found. Check that it is on and connected, and add it in the system's printer settings (CUPS).",
  no_serial_ports: "No serial or USB port was found. Check the cable and that your user may use the port (group dialout).",
  go_to_printers: "Choose a printer",
  update_title: "Update", update_state: "State", update_version: "New version", current_version: "Installed version",
  install_update: "Install update", stage_none: "Nothing new", stage_idle: "Nothing new", update_available: "An update is ready to install",
  stage_connecting: "Connecting…", stage_checking: "Checking for updates…", stage_downloading: "Downloading…",
  stage_installing: "Installing…", stage_restarting: "Restarting…", stage_starting: "Starting…",
  stage_offline: "Offline", stage_failed: "The update failed", stage_broken: "The window could not be opened",
};
