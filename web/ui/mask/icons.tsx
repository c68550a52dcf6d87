// Line icons of the mask and prompt screens (the kit's icon style: 16 px, current colour).
const svg = {
  width: 16,
  height: 16,
  viewBox: "0 0 24 24",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.8,
  strokeLinecap: "round",
  strokeLinejoin: "round",
  "aria-hidden": true,
} as const;

export function ChatIcon() {
  return (
    <svg {...svg}>
      <path d="M4 5h16v11H9l-5 4z" />
    </svg>
  );
}

export function EditIcon() {
  return (
    <svg {...svg}>
      <path d="M4 20h4L19 9l-4-4L4 16z" />
      <path d="M13.5 6.5l4 4" />
    </svg>
  );
}

export function UploadIcon() {
  return (
    <svg {...svg}>
      <path d="M12 16V4M7 9l5-5 5 5" />
      <path d="M4 16v4h16v-4" />
    </svg>
  );
}

export function BackIcon() {
  return (
    <svg {...svg}>
      <path d="M15 5l-7 7 7 7" />
    </svg>
  );
}
