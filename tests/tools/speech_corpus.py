#!/usr/bin/env python3
"""Writes minutes of synthetic speech as 8-kHz A-law, the audio a phone's line carries, for
measuring how often a key detector hears keys in talk (talk-off).

    python3 speech_corpus.py OUT.al MINUTES [--english]

espeak-ng reads everyday sentences of 20 languages, each in its own language's voice, in
turn with male and female variants at speeds of 90 to 175 words a minute and low to high
pitches; sox turns each piece into A-law at 8000 Hz. Languages differ in their vowels, tones
and pitch contours, which is what sounds like a key, so a corpus of one language hides false
keys that others bring. --english reads only the English sentences, in several English
accents. The same arguments give the same file.
"""

import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ENGLISH_VOICES = ["en-gb", "en-us+f3", "en-us+m3", "en-gb-scotland+f2", "en+f4", "en-029+m5", "en-gb-x-rp+f1",
                  "en-us+m7"]
VARIANTS = ["m3", "f2", "m7", "f4", "m1", "f1", "m5", "f3"]
SPEEDS = [150, 175, 200, 130]
PITCHES = [35, 50, 65, 80]
LANGUAGE_SPEEDS = [150, 110, 175, 90]
LANGUAGE_PITCHES = [30, 60, 90]

ENGLISH = [
    "Good morning, thank you for calling the front desk, how can I help you today?",
    "Your table for four is ready at nine thirty, please come to the entrance on the left.",
    "I would like to change my booking from Tuesday the fourth to Friday the seventh, if possible.",
    "Could you please spell the last name for me, one letter at a time?",
    "The delivery left the warehouse this morning and should arrive between two and five.",
    "We have the blue one in stock, but the larger size will take another week or so.",
    "Please hold the line while I transfer you to the accounts department.",
    "My number is oh one six three, four nine eight, seven two two five.",
    "She sells sea shells by the sea shore, and the shells she sells are surely sea shells.",
    "Well, I think that is everything for now, have a lovely weekend and goodbye.",
    "Hmm, let me just check that for you, it might take a minute, the system is a little slow.",
    "Yes, yes, that is right, the meeting moved to the third floor, room eleven.",
    "The quick brown fox jumps over the lazy dog, again and again, all afternoon.",
    "Ring me back on extension two one five if anything changes, I am here until six.",
    "Singing, whistling and humming along to the radio is what he does every single morning.",
    "Ooh, aah, oh really? That is wonderful news, congratulations to the whole family!",
]

# A few sentences of a telephone call in each language, written as its speakers write them.
LANGUAGES = [
    ("en-gb", ENGLISH[:8]),
    ("de", ["Guten Morgen, hier ist die Rezeption, was kann ich für Sie tun?",
            "Ihr Tisch für vier Personen ist um halb zehn bereit.",
            "Könnten Sie mir bitte Ihre Telefonnummer noch einmal buchstabieren?",
            "Die Lieferung kommt wahrscheinlich morgen zwischen zwei und fünf Uhr.",
            "Einen Moment bitte, ich verbinde Sie mit der Buchhaltung."]),
    ("fr-fr", ["Bonjour, vous êtes bien à l'accueil, que puis-je faire pour vous?",
               "Votre table pour quatre personnes sera prête à neuf heures et demie.",
               "Pourriez-vous épeler votre nom de famille, s'il vous plaît?",
               "Ne quittez pas, je vous passe le service comptabilité.",
               "Oh là là, quelle bonne nouvelle, félicitations à toute la famille!"]),
    ("es", ["Buenos días, gracias por llamar a la recepción, ¿en qué puedo ayudarle?",
            "Su mesa para cuatro estará lista a las nueve y media.",
            "¿Podría deletrear su apellido, por favor, letra por letra?",
            "El pedido salió del almacén esta mañana y llegará entre las dos y las cinco.",
            "Espere un momento, le paso con el departamento de contabilidad."]),
    ("it", ["Buongiorno, grazie per aver chiamato, come posso aiutarla?",
            "Il suo tavolo per quattro sarà pronto alle nove e mezza.",
            "Può ripetere il numero di telefono, per favore? Tre quattro otto, sette due due.",
            "Resti in linea, la metto in contatto con l'amministrazione.",
            "Che bella notizia, complimenti a tutta la famiglia!"]),
    ("pt", ["Bom dia, obrigado por ligar para a recepção, em que posso ajudar?",
            "A sua mesa para quatro pessoas estará pronta às nove e meia.",
            "Pode soletrar o seu apelido, por favor, uma letra de cada vez?",
            "Aguarde um momento, vou transferir a chamada para a contabilidade."]),
    ("nl", ["Goedemorgen, u spreekt met de receptie, waarmee kan ik u helpen?",
            "Uw tafel voor vier personen staat om half tien klaar.",
            "Kunt u uw achternaam even spellen, letter voor letter?",
            "Een ogenblikje, ik verbind u door met de boekhouding."]),
    ("sv", ["God morgon, du har kommit till receptionen, hur kan jag hjälpa dig?",
            "Ert bord för fyra personer är klart halv tio.",
            "Kan du stava ditt efternamn, en bokstav i taget?",
            "Vänta ett ögonblick, jag kopplar dig till ekonomiavdelningen."]),
    ("pl", ["Dzień dobry, tu recepcja, w czym mogę pomóc?",
            "Stolik dla czterech osób będzie gotowy o wpół do dziesiątej.",
            "Czy może pan przeliterować swoje nazwisko?",
            "Proszę chwilę zaczekać, przełączę do księgowości."]),
    ("cs", ["Dobré ráno, tady recepce, jak vám mohu pomoci?",
            "Váš stůl pro čtyři bude připraven v půl desáté.",
            "Mohl byste mi prosím hláskovat své příjmení?",
            "Moment prosím, přepojím vás na účetní oddělení."]),
    ("fi", ["Hyvää huomenta, vastaanotto, miten voin auttaa?",
            "Neljän hengen pöytänne on valmis puoli kymmeneltä.",
            "Voisitteko tavata sukunimenne, kirjain kerrallaan?",
            "Hetkinen, yhdistän teidät kirjanpitoon."]),
    ("hu", ["Jó reggelt, itt a recepció, miben segíthetek?",
            "A négyfős asztaluk fél tízre elkészül.",
            "Betűzné a vezetéknevét, kérem?",
            "Egy pillanat, kapcsolom a könyvelést."]),
    ("tr", ["Günaydın, resepsiyona hoş geldiniz, size nasıl yardımcı olabilirim?",
            "Dört kişilik masanız dokuz buçukta hazır olacak.",
            "Soyadınızı harf harf söyler misiniz lütfen?",
            "Bir dakika lütfen, sizi muhasebe bölümüne aktarıyorum."]),
    ("ru", ["Доброе утро, вы позвонили на ресепшн, чем могу помочь?",
            "Ваш столик на четверых будет готов в половине десятого.",
            "Продиктуйте, пожалуйста, вашу фамилию по буквам.",
            "Подождите минутку, я соединю вас с бухгалтерией."]),
    ("el", ["Καλημέρα, είστε στην υποδοχή, πώς μπορώ να σας βοηθήσω;",
            "Το τραπέζι σας για τέσσερα άτομα θα είναι έτοιμο στις εννιάμισι.",
            "Μπορείτε να μου πείτε το επώνυμό σας γράμμα γράμμα;",
            "Ένα λεπτό παρακαλώ, σας συνδέω με το λογιστήριο."]),
    ("cmn", ["早上好，这里是前台，请问有什么可以帮您？",
             "您的四人桌九点半准备好。",
             "请您把姓氏一个字母一个字母地拼一下。",
             "请稍等，我帮您转到财务部。"]),
    ("hi", ["सुप्रभात, यह रिसेप्शन है, मैं आपकी क्या मदद कर सकता हूँ?",
            "चार लोगों के लिए आपकी मेज़ साढ़े नौ बजे तैयार होगी।",
            "कृपया अपना उपनाम एक एक अक्षर करके बताइए।",
            "एक क्षण रुकिए, मैं आपको लेखा विभाग से जोड़ता हूँ।"]),
    ("ar", ["صباح الخير، معك الاستقبال، كيف يمكنني مساعدتك؟",
            "طاولتك لأربعة أشخاص ستكون جاهزة في التاسعة والنصف.",
            "هل يمكنك تهجئة اسم العائلة من فضلك؟",
            "لحظة من فضلك، سأحولك إلى قسم المحاسبة."]),
    ("vi", ["Chào buổi sáng, đây là quầy lễ tân, tôi có thể giúp gì cho anh?",
            "Bàn cho bốn người của anh sẽ sẵn sàng lúc chín giờ rưỡi.",
            "Anh có thể đánh vần họ của mình được không?",
            "Xin chờ một chút, tôi sẽ chuyển máy sang phòng kế toán."]),
    ("ja", ["おはようございます、フロントでございます、ご用件をどうぞ。",
            "よにんさまのおせきは、くじはんにごよういできます。",
            "おなまえを、ひともじずつ、おしえていただけますか。",
            "しょうしょうおまちください、けいりぶにおつなぎします。"]),
]


def piece(text, voice, speed, pitch, out_path):
    wav = subprocess.run(["espeak-ng", "--stdout", "-v", voice, "-s", str(speed), "-p", str(pitch), text],
                         check=True, capture_output=True).stdout
    subprocess.run(["sox", "-R", "-V1", "-t", "wav", "-", "-r", "8000", "-c", "1", "-e", "a-law", "-t", "al", out_path],
                   input=wav, check=True)


def english_turn(turn):
    voice = ENGLISH_VOICES[turn % len(ENGLISH_VOICES)]
    text = " ".join(ENGLISH[(turn + k) % len(ENGLISH)] for k in range(4))
    return voice, text


def languages_turn(turn):
    # Every language in turn; each time round a language speaks with the next variant.
    language, sentences = LANGUAGES[turn % len(LANGUAGES)]
    rounds = turn // len(LANGUAGES)
    voice = language + "+" + VARIANTS[(rounds + turn) % len(VARIANTS)]
    text = " ".join(sentences[(rounds + k) % len(sentences)] for k in range(len(sentences)))
    return voice, text


def turn_piece(turn, english, tmp):
    voice, text = english_turn(turn) if english else languages_turn(turn)
    if english:
        speed = SPEEDS[(turn // 8) % len(SPEEDS)]
        pitch = PITCHES[(turn // 3) % len(PITCHES)]
    else:
        # Wider: slow speech holds its vowels longer, and high voices put their harmonics
        # further apart, nearer a key's pair of tones.
        speed = LANGUAGE_SPEEDS[(turn // 3) % len(LANGUAGE_SPEEDS)]
        pitch = LANGUAGE_PITCHES[turn % len(LANGUAGE_PITCHES)]
    part = os.path.join(tmp, f"{turn}.al")
    piece(text, voice, speed, pitch, part)
    with open(part, "rb") as f:
        data = f.read()
    os.unlink(part)
    return data


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    english = "--english" in sys.argv[1:]
    out, minutes = args[0], float(args[1])
    wanted = int(minutes * 60 * 8000)
    written = 0
    turn = 0
    # Pieces are made a few at a time and written in turn order, so the file does not
    # depend on how many are made at once.
    jobs = min(4, os.cpu_count() or 1)
    with open(out, "wb") as sink, tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(jobs) as pool:
        while written < wanted:
            batch = pool.map(lambda t: turn_piece(t, english, tmp), range(turn, turn + jobs))
            for data in batch:
                if written >= wanted:
                    break
                sink.write(data)
                written += len(data)
                turn += 1
    print(f"{written / 8000 / 60:.1f} minutes, {turn} pieces")


if __name__ == "__main__":
    main()
