import { appIconUrl } from "@shared/appIcon";
import { CardTitle, PrimaryButton } from "../parts";

function FeatureRow({ emoji, title, description }: { emoji: string; title: string; description: string }) {
  return (
    <div className="rounded-xl border border-[#e8e0d8] bg-white px-4 py-2.5">
      <CardTitle emoji={emoji} title={title} line={description} />
    </div>
  );
}

export function WelcomeStep({ onNext }: { onNext: () => void }) {
  return (
    <div className="flex flex-col items-center gap-4">
      <img src={appIconUrl} alt="Tarnwick" className="h-20 w-20 rounded-2xl shadow-lg" />
      <div className="text-center">
        <h1 className="text-2xl font-bold text-[#3d3529]">Tarnwick</h1>
        <p className="mt-1.5 text-sm text-[#8a7e72]">Voice input for any app, powered by AI</p>
      </div>
      <div className="flex w-full flex-col gap-2">
        <FeatureRow emoji="🎙" title="Dictate anywhere" description="Press a hotkey to start, speak, and text appears at your cursor" />
        <FeatureRow emoji="🧠" title="AI-powered" description="Smart punctuation, grammar correction, and text polishing" />
        <FeatureRow emoji="🔒" title="Privacy first" description="All your data lives on your device — we never save any of it." />
      </div>
      <PrimaryButton onClick={onNext}>Get Started</PrimaryButton>
    </div>
  );
}
